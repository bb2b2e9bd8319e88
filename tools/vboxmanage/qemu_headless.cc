// The real-VM process: QEMU with a console keeper beside it.
#include "tools/vboxmanage/qemu_headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "qemu/console_lines.h"
#include "tools/vboxmanage/vm_session.h"

namespace fs = std::filesystem;

namespace {

// Real time, for the stamps written into the machine's record. Timeouts and running time use
// vm_monotonic() instead, which a change of the system's date must not disturb.
double wall_now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The result points into m.attachments and holds only while that list is unchanged; it is null for
// a machine without a hard disk that has a location.
const ATTACHMENT* first_disk(const MACHINE& m) {
  for (const auto& a : m.attachments) {
    if (a.type == "hdd" && !a.location.empty()) return &a;
  }
  return nullptr;
}

// Runs a helper program with its output on our error stream; its exit
// status, or -1.
int run_helper(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Sends the helper's normal output to the error stream, so it does not mix with what this
    // program prints for its caller.
    dup2(2, 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when the program could not be run. _exit leaves out the exit handlers and stdio
    // buffers copied from the parent, which would otherwise run or be written twice. The caller
    // sees 127, a failure like any other nonzero status.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A helper killed by a signal has no exit status and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The last line QEMU wrote on its error stream, to say why it stopped.
std::string last_error_line(const std::string& home, const std::string& uuid) {
  std::string text;
  if (!read_whole_file(home + "/standin-run/" + uuid + ".stderr", text)) return "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Trailing line feeds are gone by now, so the text "a\nb\n" gives "b" and not an empty last
  // line.
  size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

double modified_time(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// The guest's disk is a qcow2 overlay over a qcow2 copy of the registered
// image: QEMU cannot save a running machine that has a VDI node open, and
// the image itself stays as it was. The copy is made again when the image
// is newer than it; the overlay lives from start to start, as the disk
// writes of a VirtualBox guest do, until a saved machine replaces it.
int ready_disk(const REAL_VM& vm, const ATTACHMENT& disk) {
  std::error_code ec;
  fs::create_directories(vm.home + "/standin-run", ec);
  std::string base = vm.home + "/standin-run/" + vm.uuid + ".base.qcow2";
  double image_time = modified_time(disk.location);
  if (image_time < 0) return -1;
  // A missing copy has the time -1, which is below any image time accepted above, so the first
  // start and a changed image take the same path.
  if (modified_time(base) < image_time) {
    std::string format = disk.format.empty() ? "vdi" : lower(disk.format);
    // Converted under another name and renamed when complete: an interrupted conversion would
    // otherwise leave a partial copy newer than the image, which later starts would take as
    // current.
    std::string temp = base + ".tmp";
    if (run_helper({"qemu-img", "convert", "-q", "-f", format, "-O", "qcow2", disk.location, temp}) != 0) {
      unlink(temp.c_str());
      return -1;
    }
    if (rename(temp.c_str(), base.c_str()) != 0) return -1;
    // The overlay holds only differences from the former base and would give a corrupt disk over
    // the new one, so it must go whenever the base is replaced.
    unlink(vm.plan.disk.c_str());
  }
  if (modified_time(vm.plan.disk) >= 0) return 0;
  return run_helper({"qemu-img", "create", "-q", "-f", "qcow2", "-b", base, "-F", "qcow2", vm.plan.disk}) == 0 ? 0 : -1;
}

// Lives in the process that run_real_vm forks off and watches its parent, which becomes QEMU.
// Control runs from come_up through the loop in run to ended, or to power_up_failed when the guest
// does not get that far; both ends leave through _exit. It keeps references to vm and log, so
// these must outlive it.
struct KEEPER {
  REAL_VM& vm;
  VM_LOG& log;
  int console;
  pid_t qemu;
  std::string pending;
  bool console_open = true;
  std::unique_ptr<QMP_CHANNEL> channel;
  std::unique_ptr<QMP_CLIENT> qmp;
  // The modelled side: guest running time and the traffic counters.
  double guest_time = 0, rx = 0, tx = 0, rx_rate = 0, tx_rate = 0;
  size_t next_event = 0;

  KEEPER(REAL_VM& v, VM_LOG& l, int fd, pid_t q) : vm(v), log(l), console(fd), qemu(q) {}

  // Replaces the whole file, so every value a reader needs must be set here each time. The pid is
  // QEMU's, not that of the keeper doing the writing.
  void write_runtime() {
    KV_FILE kv;
    kv.set_double("guest_time", guest_time);
    kv.set_double("rx", rx);
    kv.set_double("tx", tx);
    kv.set_int("pid", qemu);
    kv.set("real_vm", "qemu");
    kv_save(runtime_file(vm.home, vm.uuid), kv, "Runtime");
  }

  // Reads what the console has within timeout seconds into the log.
  void drain(double timeout) {
    // With the pipe at its end there is nothing left to wait for, so a plain pause keeps the pace
    // of loops that rely on this call for their delay.
    if (!console_open) {
      pause_briefly(timeout);
      return;
    }
    struct pollfd p = {console, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(timeout * 1000));
    if (r <= 0) return;
    char buf[4096];
    ssize_t n = read(console, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) return;
    // End of file means that the last write end is closed, which happens when QEMU ends. This is
    // how the other methods learn of its death. The added line feed completes a last line that the
    // guest left unfinished.
    if (n <= 0) {
      console_open = false;
      pending += "\n";
    } else {
      pending.append(buf, static_cast<size_t>(n));
    }
    std::vector<std::string> lines;
    take_console_lines(pending, lines);
    for (const auto& l : lines) log.line(vm.guest_log_prefix + l);
  }

  void state_lines(const char* from, const char* to, const char* console_state) {
    log.line(std::string("Changing the VM state from '") + from + "' to '" + to + "'");
    if (console_state) log.line(std::string("Console: Machine state changed to '") + console_state + "'");
  }

  [[noreturn]] void power_up_failed(const std::string& why) {
    log.line("VBoxSim: real guest: QEMU ended before the guest came up" + (why.empty() ? "" : ": " + why));
    log.line("Power up failed (vrc=VERR_VM_UNEXPECTED_EXIT, rc=NS_ERROR_FAILURE (0X80004005))");
    state_lines(vm.restoring ? "LOADING" : "POWERING_ON", "OFF", nullptr);
    update_machine(vm.home, vm.uuid, [&](MACHINE& mm) {
      // The record is changed only while it still names this QEMU; if another start has taken it
      // over since, its state must not be overwritten.
      if (mm.vm_pid != qemu) return;
      mm.powerup_error = "The virtual machine '" + mm.name +
                         "' has terminated unexpectedly during startup with exit code 1 (0x1)";
      mm.set_state("poweroff", wall_now());
      mm.vm_pid = 0;
      mm.vm_pid_start = 0;
      mm.session_type.clear();
    });
    _exit(1);
  }

  // Retries until QEMU has created its monitor socket, with drain both pacing the loop and
  // noticing an early death. The timeout kills QEMU before reporting, so no process goes on
  // running for a machine recorded as powered off.
  void connect_monitor() {
    double deadline = vm_monotonic() + vm.settings.get_double("real_vm_start_timeout", 60);
    while (!channel) {
      channel = connect_qmp(qmp_vm_socket(vm.uuid), 0);
      if (channel) break;
      if (!console_open) power_up_failed(last_error_line(vm.home, vm.uuid));
      if (vm_monotonic() > deadline) {
        kill(qemu, SIGKILL);
        power_up_failed("its monitor never answered");
      }
      drain(0.05);
    }
    qmp.reset(new QMP_CLIENT(*channel));
    if (qmp->handshake() != 0) power_up_failed("its monitor did not answer");
  }

  // A resumed guest waits (-S) until its memory is loaded, then goes on.
  void finish_incoming() {
    // Loading memory gets twice the start timeout, 120 seconds by default. QEMU reports
    // "inmigrate" while the load lasts; "cont" is sent only after that state has ended.
    double deadline = vm_monotonic() + vm.settings.get_double("real_vm_start_timeout", 60) * 2;
    std::string reply;
    while (true) {
      if (qmp->execute("query-status", "", reply) != 0) power_up_failed(last_error_line(vm.home, vm.uuid));
      if (json_string_member(reply, "status") != "inmigrate") break;
      if (vm_monotonic() > deadline) {
        kill(qemu, SIGKILL);
        power_up_failed("the saved machine did not load in time");
      }
      drain(0.02);
    }
    if (qmp->execute("cont", "", reply) != 0) power_up_failed("the loaded machine would not run: " + reply);
  }

  void come_up() {
    connect_monitor();
    if (vm.resumes_ram) finish_incoming();
    std::string reply;
    if (vm.plan.network && !vm.m.nics[0].cable) {
      qmp->execute("set_link", "{\"name\": \"nic1\", \"up\": false}", reply);
    }
    // A resumed guest goes on from the running time it was saved with, so script times keep their
    // meaning across a save; a fresh boot counts from zero.
    guest_time = vm.resumes_ram ? vm.m.start_guest_time : 0;
    if (vm.restoring) {
      state_lines("LOADING", "SUSPENDED", nullptr);
      state_lines("SUSPENDED", "RESUMING", nullptr);
      state_lines("RESUMING", "RUNNING", "Running");
    } else {
      state_lines("POWERING_ON", "RUNNING", "Running");
    }
    write_runtime();
    update_machine(vm.home, vm.uuid, [&](MACHINE& mm) {
      // Only the two states of a start in progress become "running", so a stop requested in the
      // meantime is not overwritten. The saved state is deleted only here, once the guest is up; a
      // failed power-up leaves the file in place.
      if (mm.state == "starting" || mm.state == "restoring") mm.set_state("running", wall_now());
      if (vm.restoring && !mm.state_file.empty()) {
        std::error_code ec;
        fs::remove(mm.state_file, ec);
        mm.state_file.clear();
      }
      vm.m = mm;
    });
  }

  // Without a group, or with a limit of 0, the rate passes unchanged. The cap applies to each
  // direction on its own: under a limit of 1000, 5000 in and 200 out become 1000 and 200.
  double limit_rate(double rate) const {
    const std::string& g = vm.m.nics[0].bandwidth_group;
    for (const auto& b : vm.m.bandwidth_groups) {
      if (!g.empty() && b.name == g && b.limit > 0 && rate > static_cast<double>(b.limit))
        return static_cast<double>(b.limit);
    }
    return rate;
  }

  // What QEMU cannot do stays modelled: traffic from the guest script's
  // net and netrate lines, capped by a linked bandwidth group.
  void model(double dt) {
    // Read again on each step so that changes made by other VBoxManage calls, such as a pause or a
    // pulled cable, take effect on a running guest. If the file cannot be read or belongs to
    // another machine, the last good copy stays in use.
    MACHINE fresh;
    if (load_machine_file(vm.m.settings_file, fresh) == 0 && fresh.uuid == vm.uuid) vm.m = fresh;
    bool runs = vm.m.state == "running" || vm.m.state == "livesnapshotting";
    if (!runs) return;
    // Time advances only in the running states, so a paused guest reaches no script events.
    // Traffic for this step uses the rates from before its events, so a new rate counts from the
    // next step: at 1000 a second, 0.1 seconds adds 100.
    guest_time += dt;
    bool cable = vm.m.nics[0].attachment != "none" && vm.m.nics[0].cable;
    if (cable) {
      rx += limit_rate(rx_rate) * dt;
      tx += limit_rate(tx_rate) * dt;
    }
    const auto& events = vm.script.events;
    // Handles every event that has come due, since one step may pass several, and each is taken
    // once. With the cable out a "net" line is used up without adding traffic, while "netrate" is
    // still remembered for when the cable returns.
    while (next_event < events.size() && events[next_event].at <= guest_time) {
      const GUEST_EVENT& e = events[next_event++];
      if (e.action == "netrate") {
        rx_rate = atof(e.args[0].c_str());
        tx_rate = atof(e.args[1].c_str());
      } else if (e.action == "net" && cable) {
        rx += atof(e.args[0].c_str());
        tx += atof(e.args[1].c_str());
      }
    }
  }

  bool guest_off = false;

  // A SHUTDOWN event the guest caused (-no-shutdown keeps QEMU running):
  // the machine is recorded as powered off before QEMU is told to end, so
  // that nobody sees its process gone while the machine still runs.
  void handle_events() {
    std::string line;
    while (!guest_off && qmp && qmp->next_event(line, 0) == 0) {
      if (json_string_member(line, "event") != "SHUTDOWN") continue;
      // QEMU also sends SHUTDOWN when the host ends it, for instance after "quit"; only one marked
      // as the guest's own is recorded as a power-off here.
      if (line.find("\"guest\": true") == std::string::npos) continue;
      guest_off = true;
      state_lines("RUNNING", "POWERING_OFF", "Stopping");
      update_machine(vm.home, vm.uuid, [&](MACHINE& mm) {
        if (mm.vm_pid == qemu) mm.set_state("stopping", wall_now());
      });
      pause_briefly(vm.settings.get_double("stop_delay", 0.02));
      state_lines("POWERING_OFF", "OFF", "PoweredOff");
      write_runtime();
      update_machine(vm.home, vm.uuid, [&](MACHINE& mm) {
        if (mm.vm_pid != qemu) return;
        mm.set_state("poweroff", wall_now());
        mm.vm_pid = 0;
        mm.vm_pid_start = 0;
        mm.session_type.clear();
      });
      std::string reply;
      qmp->execute("quit", "", reply);
    }
  }

  void run() {
    come_up();
    const double lifetime_end = vm_monotonic() + vm.settings.get_double("vm_lifetime", 1800);
    double last = vm_monotonic();
    bool quit_sent = false;
    struct stat home_st;
    while (console_open) {
      drain(0.05);
      handle_events();
      double now = vm_monotonic();
      double dt = now - last;
      // drain returns early when the console has output, so a chatty guest turns this loop fast.
      // Leaving last untouched lets the short intervals add up to 0.1 seconds before the model
      // runs and files are written.
      if (dt < 0.1) continue;
      last = now;
      // A long stall of the keeper is not credited in full: after 3 seconds away the guest gains
      // 0.5, not a burst of script events and traffic.
      model(dt > 0.5 ? 0.5 : dt);
      write_runtime();
      // Keeps a guest from outliving a deleted home or its allowed lifetime. The request is sent
      // once, and the loop then goes on until the console closes, so the last output still reaches
      // the log.
      if (!quit_sent && (now > lifetime_end || stat(vm.home.c_str(), &home_st) != 0)) {
        log.line("VBoxSim: VM process ends on its own (home gone or lifetime over)");
        std::string reply;
        qmp->execute("quit", "", reply);
        quit_sent = true;
      }
    }
    ended();
  }

  // QEMU is gone (its console closed): what VBoxManage asked for decides
  // which end this was. An end nobody asked for is a crash, which the
  // next VBoxManage call finds (the machine becomes aborted).
  [[noreturn]] void ended() {
    if (guest_off) _exit(0);
    MACHINE now;
    // Used only to read: the callback copies the record and changes nothing, which gives the state
    // as VBoxManage last left it.
    update_machine(vm.home, vm.uuid, [&](MACHINE& mm) { now = mm; });
    write_runtime();
    if (now.state == "stopping") {
      state_lines("RUNNING", "POWERING_OFF", "Stopping");
      state_lines("POWERING_OFF", "OFF", "PoweredOff");
      _exit(0);
    }
    if (now.state == "saving") {
      state_lines("RUNNING", "SAVING", nullptr);
      state_lines("SAVING", "SUSPENDED", "Saved");
      _exit(0);
    }
    log.line("VBoxSim: real guest: QEMU ended unexpectedly" +
             std::string(last_error_line(vm.home, vm.uuid).empty() ? "" : ": " + last_error_line(vm.home, vm.uuid)));
    _exit(0);
  }
};

}  // namespace

// Reports failure by filling verr and message and returning early; on success both stay as the
// caller set them. It must run before run_real_vm, which builds QEMU's command line from the plan
// completed here.
void prepare_real_vm(REAL_VM& vm, VM_LOG& log, std::string& verr, std::string& message) {
  std::vector<std::string> notes;
  plan_qemu_run(vm.m, vm.settings, vm.home, vm.plan, notes);
  for (const auto& n : notes) log.line("VBoxSim: real guest: " + n);
  log.line("VBoxSim: real guest under " + vm.plan.qemu + " (" + vm.plan.accel + ")");
  if (!vm.plan.kernel.empty() && access(vm.plan.kernel.c_str(), R_OK) != 0) {
    verr = "VERR_FILE_NOT_FOUND";
    message = "The guest kernel '" + vm.plan.kernel + "' cannot be read (VERR_FILE_NOT_FOUND)";
    return;
  }
  const ATTACHMENT* disk = first_disk(vm.m);
  SAVED_STATE saved;
  bool from_saved = vm.restoring && !vm.m.state_file.empty() && read_saved_state(vm.m.state_file, saved) == 0;
  if (vm.restoring && !from_saved) {
    log.line("VBoxSim: real guest: the saved state holds no saved real machine; the guest boots afresh");
  }
  // A saved disk takes the place of the overlay, because saved memory fits only the disk contents
  // of the same moment. Without one, the overlay is kept or created by ready_disk.
  if (disk && from_saved && saved.disk_size > 0) {
    if (extract_saved_disk(vm.m.state_file, saved, vm.plan.disk) != 0) {
      verr = "VERR_SSM_INTEGRITY";
      message = "The saved state file '" + vm.m.state_file + "' is damaged (VERR_SSM_INTEGRITY)";
      return;
    }
  } else if (disk && ready_disk(vm, *disk) != 0) {
    verr = "VERR_VD_VDI_INVALID_HEADER";
    message = "Could not open the medium '" + disk->location + "'. VD: error VERR_VD_VDI_INVALID_HEADER opening "
              "image file '" + disk->location + "' (VERR_VD_VDI_INVALID_HEADER)";
    return;
  }
  if (from_saved && saved.has_ram) {
    vm.resumes_ram = true;
    vm.plan.incoming = saved_memory_source(vm.m.state_file, saved);
    log.line("VBoxSim: real guest: resumes from the saved machine's memory");
  } else if (from_saved) {
    log.line("VBoxSim: real guest: the saved machine holds its disk only; the guest boots afresh from it");
  }
}

// The roles after the fork are the reverse of the usual: the parent turns into QEMU and the child
// keeps watch. The process already known as the VM thus keeps its pid, and signals sent to that
// pid reach QEMU itself.
int run_real_vm(REAL_VM& vm, VM_LOG& log) {
  int console[2];
  // Close-on-exec keeps the original pipe ends out of programs started later; the duplicate made
  // on descriptor 1 does not carry the flag and so survives into QEMU.
  if (pipe2(console, O_CLOEXEC) != 0) return 1;
  pid_t self = getpid();
  {
    KV_FILE kv;
    kv.set_int("pid", self);
    kv.set("real_vm", "qemu");
    kv_save(runtime_file(vm.home, vm.uuid), kv, "Runtime");
  }
  pid_t keeper = fork();
  if (keeper < 0) return 1;
  if (keeper == 0) {
    // The keeper must drop its own write end, or the pipe would never reach end of file and QEMU's
    // death would go unnoticed.
    close(console[1]);
    // The keeper outlives QEMU to record how it ended; the signals that end
    // a simulated VM process are QEMU's business here.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE}) signal(sig, SIG_IGN);
    KEEPER k(vm, log, console[0], self);
    // Does not return, since it ends in ended(); the child therefore never falls through to the
    // exec below.
    k.run();
  }
  close(console[0]);
  dup2(console[1], 1);
  close(console[1]);
  std::vector<std::string> args = qemu_arguments(vm.plan);
  // Named as the VM process it stands for, in ps and /proc alike.
  args.insert(args.begin(), "VBoxHeadless");
  // Holds pointers into the strings of args, so the program name had to be inserted first and args
  // must not change from here on.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // Ignored signals stay ignored across exec, so the defaults are restored explicitly; otherwise
  // QEMU could inherit a process that does not react to SIGTERM.
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGCONT}) signal(sig, SIG_DFL);
  execvp(vm.plan.qemu.c_str(), argv.data());
  fprintf(stderr, "VBoxHeadless: cannot run %s: %s\n", vm.plan.qemu.c_str(), strerror(errno));
  // The exit closes the last write end of the console, which the keeper sees as QEMU ending before
  // its monitor answered, and it records the failed power-up.
  _exit(127);
}
