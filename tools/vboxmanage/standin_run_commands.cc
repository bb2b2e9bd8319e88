// Run-control commands of the stand-in: startvm, controlvm, snapshot,
// debugvm.
#include <fnmatch.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/vboxmanage/qemu_vm.h"
#include "tools/vboxmanage/standin_commands.h"
#include "tools/vboxmanage/vm_session.h"

namespace fs = std::filesystem;

static const char* kMiscFile = "VBoxManageMisc.cpp";
static const char* kControlFile = "VBoxManageControlVM.cpp";
static const char* kSnapshotFile = "VBoxManageSnapshot.cpp";

// The VM process logs every change of its state; a stopped (paused) stand-in
// process cannot, so the command that stops or continues it writes the
// lines in its place, stamped with the process's age as the VM's own lines
// are.
static void log_for_vm(const MACHINE& m, const std::vector<std::string>& lines) {
  // The age stays 0, giving the stamp 00:00:00.000000, when the uptime cannot be read or no start
  // time is recorded.
  double age = 0;
  FILE* f = fopen("/proc/uptime", "r");
  if (f) {
    double up = 0;
    if (fscanf(f, "%lf", &up) == 1 && m.vm_pid_start > 0) {
      // The start time is in clock ticks since boot, so it is divided by the tick rate before it
      // is taken from the uptime in seconds. At 100 ticks a second, a start of 90000 and an uptime
      // of 1000.50 give an age of 100.50.
      age = up - static_cast<double>(m.vm_pid_start) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    fclose(f);
  }
  // A negative age would put minus signs into the fields of the stamp.
  if (age < 0) age = 0;
  // Whole microseconds let the fields below be cut out with integer arithmetic: 3725.5 seconds
  // become 3725500000 and print as 01:02:05.500000. Hours are not wrapped at 24.
  long long us = static_cast<long long>(age * 1e6);
  char stamp[64];
  snprintf(stamp, sizeof(stamp), "%02lld:%02lld:%02lld.%06lld ", us / 3600000000LL, (us / 60000000LL) % 60,
           (us / 1000000LL) % 60, us % 1000000LL);
  std::string text;
  // The lines of one change share one stamp and go out in a single append.
  for (const std::string& l : lines) text += stamp + l + "\n";
  append_file(m.log_folder() + "/VBox.log", text);
}

// ---------------------------------------------------------------- startvm

// Waits for the VM process to report how its power-up went. Returns the
// machine (looked up again), with the lock held.
static MACHINE* wait_for_power_up(INVOCATION& inv, const std::string& uuid, std::string& failure) {
  // The time limit comes from the start_timeout setting, 30 seconds when it is absent.
  double deadline = inv.now() + inv.settings.get_double("start_timeout", 30.0);
  while (true) {
    // The VM process reports through the shared record, so the lock has to be free for a moment in
    // each round; holding it here would keep the report from arriving.
    inv.unlock();
    pause_briefly(0.005);
    inv.relock();
    MACHINE* m = inv.reg.find_machine(uuid);
    // This is the one outcome without a machine, so the caller must test the pointer before using
    // it.
    if (!m) {
      failure = "The machine was unregistered while it was being started";
      return nullptr;
    }
    // Tested before the state, so that a recorded error is reported whatever state the machine has
    // reached by now.
    if (!m->powerup_error.empty()) {
      failure = m->powerup_error;
      return m;
    }
    const std::string& s = m->state;
    // A machine in guru meditation did get through its power-up, so it counts as started. An empty
    // failure text is what tells the caller of success.
    if (s == "running" || s == "paused" || s == "gurumeditation") return m;
    // Starting and restoring are the two states to go on waiting in. Any other state here, such as
    // poweroff, means that the process ended without leaving an error text.
    if (s != "starting" && s != "restoring") {
      failure = "The virtual machine '" + m->name +
                "' has terminated unexpectedly during startup with exit code 1 (0x1)";
      return m;
    }
    // The time is tested last, so the state is looked at once even with a timeout of 0. The
    // machine is still in its passing state then, and cmd_startvm puts it back to poweroff.
    if (inv.now() > deadline) {
      failure = "The virtual machine '" + m->name + "' did not power on in time";
      return m;
    }
  }
}

// Reads all arguments before it starts anything, so a bad option leaves every named VM untouched,
// and a --type given after the names still applies to all of them.
void cmd_startvm(INVOCATION& inv) {
  std::vector<std::string> vms;
  std::string type = "gui";
  for (size_t i = 1; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    if (a == "--type" || a == "-type") {
      if (!take_option_value(inv, i, type)) return;
      if (type != "gui" && type != "headless" && type != "sdl" && type != "vrdp" && type != "capture") {
        print_argument_error(inv.out, "Invalid session type '" + type + "'", 2);
        return;
      }
    } else if (a.size() > 7 && a.compare(0, 7, "--type=") == 0) {
      // The size test above leaves a bare "--type=" to the next branch, which reports it as an
      // unknown option.
      type = a.substr(7);
    } else if (!a.empty() && a[0] == '-') {
      print_syntax_error(inv.out, inv.settings.version(), "startvm", "unknown option: " + a + "\n");
      return;
    } else {
      vms.push_back(a);
    }
  }
  if (vms.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "startvm", "at least one VM name or uuid required");
    return;
  }
  // The VMs are started one after the other, and a refusal moves on to the next name instead of
  // ending the command.
  for (const auto& vm : vms) {
    ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(pszVM).raw(), machine.asOutParam())", 575,
                    kMiscFile};
    MACHINE* m = find_machine_or_error(inv, vm, site);
    if (!m) continue;
    ERROR_SITE launch{"Machine", "IMachine",
                      "LaunchVMProcess(a->session, sessionType.raw(), env.raw(), progress.asOutParam())", 593,
                      kMiscFile};
    if (!m->accessible) {
      print_com_error(inv.out, "The machine is inaccessible", kInvalidObjectState, launch);
      continue;
    }
    // For an offline machine, locked_calls is the number of starts still to be refused, and each
    // refusal uses one up: with 2, two starts fail and the third goes ahead.
    if (state_is_online(m->state) || m->locked_calls > 0) {
      if (m->locked_calls > 0) --m->locked_calls;
      print_com_error(inv.out,
                      "The machine '" + m->name + "' is already locked by a session (or being locked or unlocked)",
                      kInvalidObjectState, launch);
      continue;
    }
    // Tested before the state is changed, so a machine whose state file is gone stays saved, as
    // the message says.
    if (m->state == "saved" && !m->state_file.empty() && !file_exists(m->state_file)) {
      print_com_error(inv.out,
                      "The saved state file '" + m->state_file +
                          "' is invalid (VERR_FILE_NOT_FOUND). Delete the saved state and try again",
                      kFileError, launch);
      continue;
    }
    // Copied because the wait below gives up the lock, after which the machine is found again by
    // this uuid.
    std::string uuid = m->uuid;
    // wait_for_power_up goes on waiting in exactly these two states, so one of them must be set
    // before it is called.
    m->set_state(m->state == "saved" ? "restoring" : "starting", inv.now());
    // An error left from an earlier start would be taken by wait_for_power_up as the result of
    // this one.
    m->powerup_error.clear();
    // Counters start again with every VM process.
    m->stats_rx_offset = 0;
    // cmd_debugvm subtracts both offsets from the counts in the runtime file, so offsets kept from
    // the previous process would make the new figures too low.
    m->stats_tx_offset = 0;
    m->session_type = type == "gui" ? "GUI/Qt" : type == "headless" ? "headless" : type;
    // Saved ahead of the launch, so that the passing state is already on record when the new
    // process begins.
    inv.save();
    if (spawn_vm_process(inv, *m, type) != 0) {
      m->set_state("poweroff", inv.now());
      m->session_type.clear();
      print_com_error(inv.out, "Could not launch a process for the machine '" + m->name + "' (VERR_FILE_NOT_FOUND)",
                      kFail, launch);
      continue;
    }
    inv.out.out("Waiting for VM \"" + vm + "\" to power on...\n");
    std::string failure;
    // The old pointer is replaced, as the lock was released during the wait. The result may be
    // null, but then the failure text is set and the success branch is not taken.
    m = wait_for_power_up(inv, uuid, failure);
    if (failure.empty()) {
      inv.out.out("VM \"" + vm + "\" has been successfully started.\n");
      continue;
    }
    if (inv.shapes.silent_powerup_failure && type == "headless") {
      // 4.x's headless start reads the progress before the failure is
      // in it: the failure is only in VBox.log.
      inv.out.out("VM \"" + vm + "\" has been successfully started.\n");
    } else {
      // The progress error of a failed power-up has no Context line; 4.x
      // leaves the exit status at 0 here.
      print_com_error_no_context(inv.out, failure, kFail, "Console", "IConsole");
      bool major4 = inv.settings.version().compare(0, 2, "4.") == 0;
      // Set after the error is printed, so this value is the one that stands. Version 4.3.12 gives
      // 0 by default and 5.0 gives 1; the powerup_failure_exit_1 setting overrides either.
      inv.out.exit_status = inv.settings.get_bool("powerup_failure_exit_1", !major4) ? 1 : 0;
    }
    // The error has been dealt with and is dropped from the record. A start that ran out of time
    // is still starting or restoring and is ended here as powered off.
    if (m) {
      m->powerup_error.clear();
      if (m->state == "starting" || m->state == "restoring") m->set_state("poweroff", inv.now());
    }
  }
}

// ---------------------------------------------------------------- controlvm

static void console_error(INVOCATION& inv, const std::string& text, const char* context, int line) {
  ERROR_SITE site{"Console", "IConsole", context, line, kControlFile};
  print_com_error(inv.out, text, kInvalidVmState, site);
}

// Needs a machine and a subcommand, hence at least three arguments. The branches below decide by
// the state copied before anything is changed.
void cmd_controlvm(INVOCATION& inv) {
  if (inv.args.size() < 3) {
    print_syntax_error(inv.out, inv.settings.version(), "controlvm", "Not enough parameters");
    return;
  }
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", 77,
                  kControlFile};
  MACHINE* m = find_machine_or_error(inv, inv.args[1], site);
  if (!m) return;
  const std::string sub = inv.args[2];
  const std::string state = m->state;
  std::string cname = console_state_name(state);
  // A machine under a live snapshot is treated as running for pause, the ACPI buttons and reset. A
  // paused one is not included, so reset names it separately.
  bool running_like = state == "running" || state == "livesnapshotting";
  std::string uuid = m->uuid;
  if (sub == "pause") {
    // A machine that is saving gets the same answer as a paused one, not the invalid-state
    // message.
    if (state == "paused" || state == "saving") {
      console_error(inv, "Already paused", "Pause()", 115);
    } else if (!running_like) {
      console_error(inv, "Invalid machine state: " + cname, "Pause()", 115);
    } else {
      log_for_vm(*m, {"Changing the VM state from 'RUNNING' to 'SUSPENDING'",
                      "Changing the VM state from 'SUSPENDING' to 'SUSPENDED'",
                      "Console: Machine state changed to 'Paused'"});
      // SIGSTOP cannot be caught, so the process has no chance to log the change itself; that is
      // why log_for_vm has written the lines.
      signal_vm(*m, SIGSTOP);
      m->set_state("paused", inv.now());
    }
  } else if (sub == "resume") {
    if (state != "paused") {
      console_error(inv, "Cannot resume the machine as it is not paused (machine state: " + cname + ")", "Resume()",
                    120);
    } else {
      // Written before SIGCONT, so that these lines stand in VBox.log ahead of whatever the
      // process logs once it runs again.
      log_for_vm(*m, {"Changing the VM state from 'SUSPENDED' to 'RESUMING'",
                      "Changing the VM state from 'RESUMING' to 'RUNNING'",
                      "Console: Machine state changed to 'Running'"});
      signal_vm(*m, SIGCONT);
      m->set_state("running", inv.now());
    }
  } else if (sub == "poweroff") {
    // Tested before the general state check, because a machine already stopping has a message of
    // its own.
    if (state == "stopping") {
      console_error(inv, "The virtual machine is being powered down", "PowerDown(progress.asOutParam())", 222);
    } else if (!state_is_online(state) || state == "starting" || state == "restoring") {
      console_error(inv, "Invalid machine state: " + cname + " (must be Running, Paused or Stuck)",
                    "PowerDown(progress.asOutParam())", 222);
    } else {
      stop_vm_process(inv, uuid, SIGTERM, "stopping", "poweroff");
      print_progress(inv.out);
    }
  } else if (sub == "savestate") {
    // The number in the message is 1 for a powered-off machine and 2 for any other refused state,
    // followed by the state in words.
    if (state != "running" && state != "paused") {
      print_argument_error(inv.out, "Machine in invalid state " + std::to_string(state == "poweroff" ? 1 : 2) +
                                        " -- " + machine_state_human(state), 1);
    } else {
      // A new uuid for each save keeps the file name from meeting that of an earlier state or of a
      // snapshot.
      std::string sav = m->snapshot_folder() + "/{" + new_uuid() + "}.sav";
      std::error_code ec;
      fs::create_directories(m->snapshot_folder(), ec);
      std::string note;
      // Runs ahead of stop_vm_process, while the machine still has its process. The result tells
      // whether a real state file was written.
      bool real = real_vm_save(inv.home, *m, sav, inv.settings, note);
      // The pointer is taken anew from the call and may be null, so the state file is recorded
      // only if the machine is still there.
      m = stop_vm_process(inv, uuid, SIGUSR1, "saving", "saved");
      if (m) {
        // Without a real save, a line of text serves as the state file. Some file has to exist, as
        // cmd_startvm refuses a saved machine whose state file is missing.
        if (!real) append_file(sav, "saved state of " + m->name + "\n");
        m->state_file = sav;
      }
      print_progress(inv.out);
    }
  } else if (sub == "acpipowerbutton" || sub == "acpisleepbutton") {
    // A paused guest cannot take the button press.
    if (!running_like) {
      console_error(inv, "Invalid machine state: " + cname, "PowerButton()", 229);
    } else if (sub == "acpipowerbutton") {
      signal_vm(*m, SIGUSR2);
    }
  } else if (sub == "reset") {
    if (!running_like && state != "paused") console_error(inv, "Invalid machine state: " + cname, "Reset()", 106);
  } else if (sub == "cpuexecutioncap") {
    long long cap = 0;
    if (inv.args.size() != 4) {
      print_syntax_error(inv.out, inv.settings.version(), "controlvm", "Incorrect number of parameters");
      return;
    }
    // The bounds are inclusive: 1 and 100 are accepted, 0 and 101 refused. Parsing is tested
    // first, so the range test works on a parsed value.
    if (!parse_int_arg(inv.args[3], cap) || cap < 1 || cap > 100) {
      print_argument_error(inv.out, "Error parsing CPU execution cap value: " + inv.args[3], 1);
      return;
    }
    m->cpu_cap = static_cast<int>(cap);
  } else if (sub.compare(0, 12, "setlinkstate") == 0) {
    // The adapter number follows the 12 letters of the word: "setlinkstate2" gives 2. With no
    // digits atoi returns 0, which the range check refuses.
    int n = atoi(sub.c_str() + 12);
    bool on = false;
    // The argument count is tested before parse_on_off, so args[3] is not read when it is absent.
    // All these mistakes share one message, which quotes the value or nothing.
    if (n < 1 || n > kNicCount || inv.args.size() != 4 || !parse_on_off(inv.args[3], on)) {
      print_argument_error(inv.out, "Invalid link state '" + (inv.args.size() > 3 ? inv.args[3] : "") + "'", 1);
      return;
    }
    if (!state_is_online(state)) {
      console_error(inv, "Invalid machine state: " + cname, "COMSETTER(CableConnected)(TRUE)", 346);
      return;
    }
    // Adapters are numbered from 1 on the command line and from 0 in the array. The record and the
    // real VM are both told, so that they agree.
    m->nics[n - 1].cable = on;
    real_vm_set_link(*m, n, on);
  } else if (sub == "vrde" || sub == "vrdeport") {
    if (inv.args.size() != 4) {
      print_syntax_error(inv.out, inv.settings.version(), "controlvm", "Incorrect number of parameters");
      return;
    }
    if (sub == "vrde") {
      bool on = false;
      if (!parse_on_off(inv.args[3], on)) {
        print_argument_error(inv.out, "Invalid remote desktop server state '" + inv.args[3] + "'", 1);
        return;
      }
      m->vrde = on;
    } else {
      m->vrde_port = inv.args[3] == "default" ? "3389" : inv.args[3];
    }
  } else {
    print_syntax_error(inv.out, inv.settings.version(), "controlvm", "Invalid parameter '" + sub + "'");
  }
}

// ---------------------------------------------------------------- snapshot

static void print_snapshot_tree(const STANDIN_PROFILE& profile, const MACHINE& m, const std::string& parent,
                                int depth, bool details, std::string& out) {
  // Prints the children of the given parent in stored order, each followed at once by its own
  // subtree. Roots have an empty parent, so the first call passes an empty string. A snapshot
  // whose parent is not in the list is not reached.
  for (const auto& s : m.snapshots) {
    if (s.parent != parent) continue;
    // Three spaces per level, starting with three at depth 0. The name line drops one of them
    // because its label begins with a space, so name and description label line up.
    std::string indent(static_cast<size_t>(3 * (depth + 1)), ' ');
    out += indent.substr(1) + standin_text(profile, " Name: ") + s.name + " (UUID: " + s.uuid + ")" +
           (s.uuid == m.current_snapshot ? " *" : "") + "\n";
    // The description follows unindented, and the label is there also
    // when it is empty.
    if (details) {
      out += indent + "Description:\n";
      if (!s.description.empty()) out += s.description + "\n";
    }
    print_snapshot_tree(profile, m, s.uuid, depth + 1, details, out);
  }
}

// Returns false after it has printed the message and set exit status 1, so callers just return.
static bool has_snapshots_or_say_so(INVOCATION& inv, const MACHINE& m) {
  if (!m.snapshots.empty()) return true;
  inv.out.out(standin_text(inv.profile, "This machine does not have any snapshots") + "\n");
  inv.out.exit_status = 1;
  return false;
}

static void snapshot_not_found(INVOCATION& inv, const std::string& name, const char* context, int line) {
  ERROR_SITE site{"Machine", "IMachine", context, line, kSnapshotFile};
  print_com_error(inv.out, "Could not find a snapshot named '" + name + "'", kObjectNotFound, site);
}

// Restores a snapshot's state: saved when it was taken online.
static void restore_to(INVOCATION& inv, MACHINE& m, const SNAPSHOT& s) {
  // Both uuids are copied now, because m and s may refer to records that are gone once the lock
  // has been released and taken again.
  std::string uuid = m.uuid;
  std::string snap = s.uuid;
  m.set_state("restoringsnapshot", inv.now());
  inv.save();
  inv.unlock();
  pause_briefly(inv.settings.get_double("snapshot_delay", 0.02));
  inv.relock();
  MACHINE* mm = inv.reg.find_machine(uuid);
  if (!mm) return;
  const SNAPSHOT* ss = mm->snapshot_by_uuid(snap);
  if (!ss) return;
  // The snapshot becomes the current one, so the next snapshot taken will be its child, and the
  // guest time goes back to the value recorded with it.
  mm->current_snapshot = ss->uuid;
  mm->start_guest_time = ss->guest_time;
  // The state being discarded loses its file, unless the file name carries the snapshot's own
  // uuid: that file belongs to the snapshot and is the source of the copy below.
  if (!mm->state_file.empty() && mm->state_file.find("{" + ss->uuid + "}") == std::string::npos) {
    std::error_code ec;
    fs::remove(mm->state_file, ec);
  }
  if (ss->online) {
    // The machine's saved state is a copy of the snapshot's.
    std::string copy = mm->snapshot_folder() + "/{" + new_uuid() + "}.sav";
    std::error_code ec;
    fs::copy_file(mm->snapshot_folder() + "/{" + ss->uuid + "}.sav", copy, ec);
    // If the copy fails, a line of text takes its place, so that the saved machine still has a
    // state file to start from.
    if (ec) append_file(copy, "saved state\n");
    mm->state_file = copy;
    mm->set_state("saved", inv.now());
  } else {
    // A snapshot taken offline has no saved state, so the machine ends up powered off with no
    // state file recorded.
    mm->state_file.clear();
    mm->set_state("poweroff", inv.now());
  }
  print_progress(inv.out);
}

void cmd_snapshot(INVOCATION& inv) {
  if (inv.args.size() < 3) {
    print_syntax_error(inv.out, inv.settings.version(), "snapshot", "Not enough parameters");
    return;
  }
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(a->argv[0]).raw(), pMachine.asOutParam())", 245,
                  kSnapshotFile};
  MACHINE* m = find_machine_or_error(inv, inv.args[1], site);
  if (!m) return;
  const std::string sub = inv.args[2];
  std::string uuid = m->uuid;
  if (sub == "take") {
    if (inv.args.size() < 4) {
      print_syntax_error(inv.out, inv.settings.version(), "snapshot", "Missing snapshot name");
      return;
    }
    std::string name = inv.args[3], description;
    bool live = false;
    for (size_t i = 4; i < inv.args.size(); ++i) {
      const std::string& a = inv.args[i];
      // The option counts only if a value follows. As the last argument it falls through and is
      // reported as an invalid parameter.
      if ((a == "--description" || a == "-description" || a == "-desc") && i + 1 < inv.args.size()) {
        description = inv.args[++i];
      } else if (a == "--pause" || a == "-pause") {
        live = false;
      } else if (a == "--live") {
        live = true;
      } else {
        print_syntax_error(inv.out, inv.settings.version(), "snapshot", "Invalid parameter '" + a + "'");
        return;
      }
    }
    if (m->locked_calls > 0) {
      refuse_write_lock(inv, *m, kSnapshotFile, 255);
      return;
    }
    // Kept as a copy, since the state is overwritten with the passing one and has to be put back
    // at the end.
    std::string before = m->state;
    bool online = state_is_online(before);
    // Of the online states only running and paused are allowed, because any other is already on
    // its way to something else and could not simply be put back.
    if (online && before != "running" && before != "paused") {
      ERROR_SITE s2{"Console", "IConsole", "TakeSnapshot(Bstr(name).raw(), Bstr(desc).raw(), pProgress.asOutParam())",
                    297, kSnapshotFile};
      print_com_error(inv.out, "Cannot take a snapshot of the machine while it is changing the state (machine state: " +
                                   console_state_name(before) + ")",
                      kInvalidVmState, s2);
      return;
    }
    // 4.x shows a running VM's snapshot as live and a paused one's as
    // saving; from 5.0 both are onlinesnapshotting (without --live), and a
    // powered-off VM's is snapshotting.
    std::string passing = before == "running" ? "livesnapshotting" : "saving";
    if (inv.profile.snapshot_states) {
      passing = !online ? "snapshotting" : live ? "livesnapshotting" : "onlinesnapshotting";
    }
    // An offline machine shows no passing state unless the profile has snapshot states; its
    // snapshot is then taken without releasing the lock.
    if (online || inv.profile.snapshot_states) {
      // The process is held still while the snapshot is taken. A paused one is already stopped,
      // and it must not be continued afterwards either.
      if (before == "running") signal_vm(*m, SIGSTOP);
      m->set_state(passing, inv.now());
      inv.save();
      inv.unlock();
      pause_briefly(inv.settings.get_double("snapshot_delay", 0.02));
      inv.relock();
      m = inv.reg.find_machine(uuid);
      if (!m) return;
    }
    SNAPSHOT s;
    s.uuid = new_uuid();
    s.name = name;
    s.description = description;
    // The new snapshot hangs below the one that was current and then becomes current itself: after
    // "a", taking "b" gives b the parent a.
    s.parent = m->current_snapshot;
    s.time_stamp = inv.now();
    // A saved machine's snapshot keeps its saved state too.
    bool saved = before == "saved" && !m->state_file.empty();
    // A snapshot of a saved machine is marked online although no process runs, so that restore_to
    // brings the machine back as saved, not as powered off.
    s.online = online || saved;
    // A live VM's guest time is read from its runtime data. An offline machine has none running,
    // so the time its next start would begin from is used.
    s.guest_time = online ? runtime_guest_time(inv.home, uuid) : m->start_guest_time;
    if (s.online) {
      std::error_code ec;
      fs::create_directories(m->snapshot_folder(), ec);
      std::string sav = m->snapshot_folder() + "/{" + s.uuid + "}.sav";
      std::string note;
      // A saved machine has no running process to save from, so its existing state file is copied
      // to the snapshot's name instead.
      bool real = !saved && real_vm_save(inv.home, *m, sav, inv.settings, note);
      if (saved) fs::copy_file(m->state_file, sav, ec);
      // The text file is written when neither a real save nor a copy succeeded. For a saved
      // machine, ec holds the result of the copy, which replaced that of the folder creation.
      if (!real && (!saved || ec)) append_file(sav, "saved state of " + m->name + "\n");
    }
    m->snapshots.push_back(s);
    m->current_snapshot = s.uuid;
    // The old state is put back only if nothing else changed it while the lock was free. A machine
    // powered off in that time keeps its new state, and its process is not sent SIGCONT.
    if ((online && state_is_online(m->state)) || (!online && m->state == passing)) {
      m->set_state(before, inv.now());
      if (before == "running") signal_vm(*m, SIGCONT);
    }
    print_progress(inv.out);
    return;
  }
  if (sub == "list") {
    bool mr = false;
    bool details = false;
    for (size_t i = 3; i < inv.args.size(); ++i) {
      if (inv.args[i] == "--machinereadable") {
        mr = true;
      } else if (inv.args[i] == "--details") {
        details = true;
      } else {
        print_syntax_error(inv.out, inv.settings.version(), "snapshot", "Invalid parameter '" + inv.args[i] + "'");
        return;
      }
    }
    // Comes after the options are read, so a wrong option is reported even for a machine without
    // snapshots.
    if (!has_snapshots_or_say_so(inv, *m)) return;
    std::string o;
    // With both options given, the machine-readable form is printed and --details has no effect.
    if (mr) write_snapshot_keys(*m, o);
    else print_snapshot_tree(inv.profile, *m, "", 0, details, o);
    inv.out.out(o);
    return;
  }
  if (sub == "restorecurrent" || sub == "restore") {
    std::string target;
    if (sub == "restore") {
      if (inv.args.size() != 4) {
        print_syntax_error(inv.out, inv.settings.version(), "snapshot",
                           inv.args.size() < 4 ? "Missing snapshot name" : "Too many arguments");
        return;
      }
      target = inv.args[3];
    } else if (inv.args.size() != 3) {
      print_syntax_error(inv.out, inv.settings.version(), "snapshot", "Too many arguments");
      return;
    }
    if (!has_snapshots_or_say_so(inv, *m)) return;
    // An empty target stands for the current snapshot, which is how restorecurrent gets here
    // without a name.
    const SNAPSHOT* s = target.empty() ? m->snapshot_by_uuid(m->current_snapshot) : m->find_snapshot(target);
    if (!s) {
      snapshot_not_found(inv, target, "FindSnapshot(Bstr(a->argv[2]).raw(), pSnapshot.asOutParam())", 305);
      return;
    }
    // Printed before the state and lock checks, so a refused restore shows this line as well,
    // ahead of its error.
    inv.out.out("Restoring snapshot " + s->uuid + "\n");
    if (state_is_online(m->state)) {
      ERROR_SITE s2{"Console", "IConsole", "RestoreSnapshot(pSnapshot, pProgress.asOutParam())", 310, kSnapshotFile};
      print_com_error(inv.out,
                      "Cannot delete the current state of the running machine (machine state: " +
                          console_state_name(m->state) + ")",
                      kInvalidVmState, s2);
      return;
    }
    if (m->locked_calls > 0) {
      refuse_write_lock(inv, *m, kSnapshotFile, 300);
      return;
    }
    // restore_to releases the lock, so it is given a copy that does not depend on the machine's
    // snapshot list.
    SNAPSHOT copy = *s;
    restore_to(inv, *m, copy);
    return;
  }
  if (sub == "delete") {
    if (inv.args.size() != 4) {
      print_syntax_error(inv.out, inv.settings.version(), "snapshot",
                         inv.args.size() < 4 ? "Missing snapshot name" : "Too many arguments");
      return;
    }
    const SNAPSHOT* s = m->find_snapshot(inv.args[3]);
    if (!s) {
      snapshot_not_found(inv, inv.args[3], "FindSnapshot(Bstr(a->argv[2]).raw(), pSnapshot.asOutParam())", 344);
      return;
    }
    // Only direct children count. One child can take over the deleted snapshot's parent; two or
    // more are refused.
    int children = 0;
    for (const auto& c : m->snapshots) {
      if (c.parent == s->uuid) ++children;
    }
    if (children > 1) {
      ERROR_SITE s2{"SessionMachine", "IMachine", "DeleteSnapshot(bstrSnapGuid.raw(), pProgress.asOutParam())", 348,
                    kSnapshotFile};
      print_com_error(inv.out,
                      "Snapshot '" + s->name + "' of the machine '" + m->name + "' cannot be deleted, because it has " +
                          std::to_string(children) + " child snapshots, which is more than the one snapshot allowed for deletion",
                      kInvalidObjectState, s2);
      return;
    }
    if (m->locked_calls > 0) {
      refuse_write_lock(inv, *m, kSnapshotFile, 340);
      return;
    }
    std::string before = m->state;
    std::string victim = s->uuid;
    // All three names begin with "deletingsnapshot", which is what the 16-character comparison
    // near the end relies on.
    m->set_state(state_is_online(before) ? (before == "paused" ? "deletingsnapshotlivepaused" : "deletingsnapshotlive")
                                         : "deletingsnapshot",
                 inv.now());
    inv.save();
    inv.unlock();
    pause_briefly(inv.settings.get_double("snapshot_delay", 0.02));
    inv.relock();
    m = inv.reg.find_machine(uuid);
    if (!m) return;
    const SNAPSHOT* gone = m->snapshot_by_uuid(victim);
    // The snapshot may have been removed while the lock was free. Then there is nothing to relink,
    // and just the state is put back.
    if (gone) {
      // Deleting b from the chain a, b, c makes a the parent of c. If b had no parent, c becomes a
      // root.
      std::string parent = gone->parent;
      for (auto& c : m->snapshots) {
        if (c.parent == victim) c.parent = parent;
      }
      // The current mark moves up to the parent. Deleting a current root leaves it empty, meaning
      // no current snapshot.
      if (m->current_snapshot == victim) m->current_snapshot = parent;
      std::error_code ec;
      // Snapshots taken offline have no such file; the error code form ignores that instead of
      // throwing.
      fs::remove(m->snapshot_folder() + "/{" + victim + "}.sav", ec);
      for (size_t i = 0; i < m->snapshots.size(); ++i) {
        if (m->snapshots[i].uuid == victim) {
          // Done last, since erasing shifts the entries and leaves gone pointing at the wrong one.
          // The loop ends at once for the same reason.
          m->snapshots.erase(m->snapshots.begin() + static_cast<long>(i));
          break;
        }
      }
    }
    // The earlier state comes back only if the machine is still marked as deleting, so a change
    // made during the pause is kept.
    if (m->state.compare(0, 16, "deletingsnapshot") == 0) m->set_state(before, inv.now());
    print_progress(inv.out);
    return;
  }
  if (sub == "edit" || sub == "showvminfo") {
    return;
  }
  print_syntax_error(inv.out, inv.settings.version(), "snapshot", "Invalid parameter '" + sub + "'");
}

// ---------------------------------------------------------------- debugvm

static const char* device_name_of(const std::string& nic_type) {
  if (nic_type == "Am79C970A" || nic_type == "Am79C973") return "PCNet";
  if (nic_type == "virtio") return "VNet";
  return "E1k";
}

// The statistics folder of the n-th adapter of a kind: "/Devices/E1k0/"
// before 6.1, "/Devices/e1000#0/" after (devices register relative names).
static std::string device_folder(const STANDIN_PROFILE& p, const std::string& dev, int n) {
  // For the first PCNet adapter this gives "/Devices/PCNet0/", and with relative names
  // "/Devices/pcnet#0/".
  if (!p.relative_device_names) return "/Devices/" + dev + std::to_string(n) + "/";
  const char* name = dev == "PCNet" ? "pcnet" : dev == "VNet" ? "virtio-net" : "e1000";
  return std::string("/Devices/") + name + "#" + std::to_string(n) + "/";
}

// Patterns are separated by bars and one match is enough: "*Receive*|*Transmit*" takes names with
// either word. An empty pattern list matches everything.
static bool stat_matches(const std::string& patterns, const std::string& name) {
  if (patterns.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t bar = patterns.find('|', start);
    std::string p = patterns.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

// Options are checked before the machine's state, so a mistake in them is reported even if the VM
// is off. The pattern may be given once, and --reset excludes --descriptions.
void cmd_debugvm(INVOCATION& inv) {
  if (inv.args.size() < 3) {
    print_syntax_error(inv.out, inv.settings.version(), "debugvm", "Too few parameters");
    return;
  }
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(a->argv[0]).raw(), ptrMachine.asOutParam())", 1154,
                  "VBoxManageDebugVM.cpp"};
  MACHINE* m = find_machine_or_error(inv, inv.args[1], site);
  if (!m) return;
  if (inv.args[2] != "statistics") {
    print_syntax_error(inv.out, inv.settings.version(), "debugvm", "Invalid parameter '" + inv.args[2] + "'");
    return;
  }
  std::string pattern;
  bool have_pattern = false, reset = false, descriptions = false;
  for (size_t i = 3; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    if (a == "--pattern" || a == "-p") {
      if (have_pattern) {
        print_syntax_error(inv.out, inv.settings.version(), "debugvm", "Multiple --pattern options are not permitted");
        return;
      }
      if (!take_option_value(inv, i, pattern)) return;
      have_pattern = true;
    } else if (a == "--reset" || a == "-r") {
      reset = true;
    } else if (a == "--descriptions" || a == "-d") {
      descriptions = true;
    } else {
      print_option_error(inv.out, inv.settings.version(), "debugvm",
                         a[0] == '-' ? "Unknown option: " + a : "Invalid parameter '" + a + "'");
      return;
    }
  }
  if (reset && descriptions) {
    print_syntax_error(inv.out, inv.settings.version(), "debugvm", "The --reset and --descriptions options does not mix");
    return;
  }
  if (!state_is_online(m->state) || m->vm_pid == 0) {
    ERROR_SITE s2{"MachineDebugger", "IMachineDebugger",
                  "GetStats(bstrPattern.raw(), fWithDescriptions, bstrStats.asOutParam())", 475,
                  "VBoxManageDebugVM.cpp"};
    print_com_error(inv.out, "Machine is not running", kInvalidVmState, s2);
    return;
  }
  KV_FILE rt;
  kv_load(runtime_file(inv.home, m->uuid), rt);
  // The counts shown are those since the last reset: with 5000 bytes at the reset and 7500 now,
  // the result is 2500.
  double rx = rt.get_double("rx") - m->stats_rx_offset;
  double tx = rt.get_double("tx") - m->stats_tx_offset;
  if (reset) {
    const STANDIN_PROFILE& p = inv.profile;
    // A reset leaves the runtime file alone and moves the offset up to the present count. Receive
    // and transmit are tested apart, so "*ReceiveBytes" resets just the first. Nothing is printed.
    if (stat_matches(pattern, device_folder(p, "PCNet", 0) + "ReceiveBytes") ||
        stat_matches(pattern, device_folder(p, "E1k", 0) + "ReceiveBytes"))
      m->stats_rx_offset = rt.get_double("rx");
    if (stat_matches(pattern, device_folder(p, "PCNet", 0) + "TransmitBytes") ||
        stat_matches(pattern, device_folder(p, "E1k", 0) + "TransmitBytes"))
      m->stats_tx_offset = rt.get_double("tx");
    return;
  }
  std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n";
  // Each kind of device is numbered by itself: adapters of kinds E1k, PCNet, E1k become E1k0,
  // PCNet0, E1k1.
  int pcnet = 0, e1k = 0, vnet = 0;
  for (int i = 0; i < kNicCount; ++i) {
    const NIC& n = m->nics[i];
    // An unattached adapter is left out and takes no device number.
    if (n.attachment == "none") continue;
    std::string dev = device_name_of(n.type);
    // A reference, so that the increment below advances the counter of this kind and not a copy.
    int& counter = dev == "PCNet" ? pcnet : dev == "VNet" ? vnet : e1k;
    std::string prefix = device_folder(inv.profile, dev, counter++);
    // The guest's traffic goes through the first adapter.
    long long r = i == 0 ? static_cast<long long>(rx) : 0;
    long long t = i == 0 ? static_cast<long long>(tx) : 0;
    struct {
      const char* leaf;
      long long value;
      const char* desc;
    } samples[] = {{"ReceiveBytes", r, "Amount of data received"}, {"TransmitBytes", t, "Amount of data transmitted"}};
    for (const auto& s : samples) {
      std::string name = prefix + s.leaf;
      if (!stat_matches(pattern, name)) continue;
      o += "<Counter c=\"" + std::to_string(s.value) + "\" unit=\"bytes\" name=\"" + name + "\"";
      if (descriptions) o += std::string(" desc=\"") + s.desc + "\"";
      o += "/>\n";
    }
    // 5.1 also publishes each adapter's byte counts under /Public (renamed
    // in 6.1): a pattern wider than the device folders counts them twice.
    if (inv.profile.public_net_counters) {
      // With relative names the folder is numbered by adapter slot. Otherwise the 9 characters of
      // "/Devices/" are cut from the prefix, so "/Devices/E1k0/" becomes "/Public/Net/E1k0/".
      std::string pub = inv.profile.relative_device_names
                            ? "/Public/NetAdapter/" + std::to_string(i) + "/"
                            : "/Public/Net/" + prefix.substr(sizeof "/Devices/" - 1);
      const std::pair<const char*, long long> copies[] = {{"BytesReceived", r}, {"BytesTransmitted", t}};
      for (const auto& c : copies) {
        std::string name = pub + c.first;
        if (!stat_matches(pattern, name)) continue;
        o += "<Counter c=\"" + std::to_string(c.second) + "\" unit=\"bytes\" name=\"" + name + "\"/>\n";
      }
    }
  }
  o += "</Statistics>\n\n";
  inv.out.out(o);
}
