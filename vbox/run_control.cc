// Bringing the job's VM up, watching its state, pausing and resuming it
// with its process priority, and powering it off.
#include <signal.h>

#include <string>

#include "support/clock.h"
#include "support/error_codes.h"
#include "support/string_util.h"
#include "support/timestamp_prefix.h"
#include "vbox/command_runner.h"
#include "vbox/vbm_output.h"
#include "vbox/vbox_machine.h"
#include "vbox/vm_process.h"
#include "vbox/vm_state.h"

namespace {

// Seconds-long tries while waiting for the VM process to name itself in the
// VM log after startvm.
constexpr int kProcessIdTries = 46;
// How long a powered-off VM may take to leave its running states.
constexpr double kPoweroffTimeout = 300;
// Pause between two looks at the VM while waiting.
constexpr double kWaitStep = 1;
// How long the VM process gets to end after the polite signal, and again
// after SIGKILL, when VirtualBox could not power it off.
constexpr double kVmProcessEndGrace = 5;
// Pause between two looks at an ending VM process.
constexpr double kVmProcessLook = 0.5;

// Waits up to seconds for the process to disappear; true when it did. The
// last look comes at the end of the time, not a step after it.
bool process_gone_within(int pid, double seconds) {
  double until = monotonic_time() + seconds;
  for (;;) {
    if (!vm_process_ops()->alive(pid)) return true;
    double rest = until - monotonic_time();
    if (rest <= 0) return false;
    sleep_seconds(rest < kVmProcessLook ? rest : kVmProcessLook);
  }
}

// The VM log read last is the one of the VM this process started, not an
// earlier run's that VirtualBox has not replaced yet.
bool guest_log_is_this_runs(const VBOX_MACHINE& vm) {
  if (!vm.vm_started) return false;
  const GROWING_COPY& c = vm.vm_log_copy;
  return !vm.earlier_vm_log_known || !c.valid || c.source_device != vm.earlier_vm_log_device ||
         c.source_inode != vm.earlier_vm_log_inode;
}

}  // namespace

int VBOX_MACHINE::run(bool restore) {
  vm_made_afresh = false;
  creation_cut_short = false;
  restored_elapsed_time = -1;
  bool created = false;
  int retval = is_registered();
  // Only an answer that named the VM is judged below: a failed query says
  // nothing about the VM.
  bool readable = retval == 0;
  if (retval == ERR_NOT_FOUND) {
    if (vm_settings_file_exists()) {
      // The VM folder survived from an earlier process of this task; what
      // was registered is looked at like any registered VM.
      retval = register_vm();
      if (retval == 0) readable = is_registered() == 0;
    } else {
      if (is_hdd_registered()) {
        // The disk is still known to VirtualBox from a VM that is gone.
        retval = remove_stale_media();
        if (retval) return retval;
      }
      created = true;
      retval = create_vm();
    }
    if (retval) {
      creation_cut_short = created && command_cut_off_passed();
      return retval;
    }
  }

  // A registered VM is used only when it is whole: a creation that was
  // stopped (a SIGKILL leaves no chance to clean up) or a VM changed from
  // outside would start without its disk, floppy or shared folder, and a
  // job would "finish" without having done any work.
  std::string reason;
  if (!created && readable && !vm_matches_job(registered_vm_info, reason)) {
    log_line("NOTE: The registered VM does not match the job (%s): removing it and creating it "
             "again.\n",
             reason.c_str());
    vm_name = vm_master_name;
    poll(false);
    if (online && poweroff()) return ERR_NOT_EXITED;
    remove_unusable_vm();
    retval = create_vm();
    if (retval) {
      creation_cut_short = command_cut_off_passed();
      return retval;
    }
    vm_made_afresh = true;
  }

  if (register_only) return ERR_FOPEN;

  vm_name = vm_master_name;
  poll(false);
  if (online) {
    // Left running by an earlier process; it must be stopped before a
    // snapshot can be restored or the VM started again.
    if (poweroff()) return ERR_NOT_EXITED;
  }
  if (restore && vm_made_afresh) {
    // The VM made in place of the one removed has none of the task's
    // snapshots: the checkpoint file's times describe a guest that is gone.
    log_line("NOTE: The VM was made afresh, so there is no snapshot to restore: the job starts "
             "again from the beginning.\n");
  } else if (restore) {
    retval = restore_snapshot();
    if (retval) return retval;
  } else if (!created) {
    // A snapshot taken after the one the checkpoint file names is not
    // passed over in silence.
    retval = restore_newer_snapshot();
    if (retval) return retval;
  }
  // Every start sends the init data, also to a VM that was registered
  // already: the guest that boots (afresh, or before its first checkpoint)
  // waits for it.
  if (enable_floppyio && !floppy) {
    retval = open_floppy_image();
    if (retval) return retval;
  }
  return start();
}

std::string VBOX_MACHINE::vm_log_source_path() const { return vm_master_name + "/Logs/VBox.log"; }

bool VBOX_MACHINE::learn_vm_pid() {
  int pid = vm_pid_from_log_of_start(vm_start, vm_log_source_path());
  if (pid) vm_pid = pid;
  return vm_pid != 0;
}

void VBOX_MACHINE::note_power_up() {
  // The id this start's VM process will write into a new VM log; any id
  // known before belongs to an earlier start.
  vm_pid = 0;
  vm_start = note_vm_start(vm_log_source_path());
  // The VM log there now is an earlier run's; VirtualBox starts a new one
  // (under a new file) for this power-up, whose time stamps begin again.
  vm_started = true;
  earlier_vm_log_known = vm_log_copy.valid;
  earlier_vm_log_device = vm_log_copy.source_device;
  earlier_vm_log_inode = vm_log_copy.source_inode;
  last_guest_log_time = GUEST_LOG_TIME();
  mark_vm_log_start();
}

int VBOX_MACHINE::start() {
  log_line("Starting VM.\n");
  note_power_up();
  VBM_COMMAND command;
  command.fixed("startvm \"").value(vm_name).fixed("\"");
  if (headless) command.fixed(" --type headless");
  int retval = vbm_popen(command, start_output, "start VM", true, false, true);
  if (retval && rd_host_port && remote_desktop_provider_failed()) {
    // The VM's remote-desktop provider names a pack without a server (the
    // pack lost it in 7.2.6, while an older setting still points there).
    // The job needs no remote desktop to run.
    log_line("NOTE: The remote-desktop provider has no server; starting the VM once more without "
             "the remote desktop.\n");
    VBM_COMMAND off;
    off.fixed("modifyvm \"").value(vm_name).fixed("\" ").fixed("--vrde off ");
    std::string output;
    vbm_popen(off, output, "remote desktop off", true, true, true);
    rd_host_port = 0;
    // The failed power-up's VM process wrote a log of its own: the id and
    // the signs to take are those of the next one.
    note_power_up();
    retval = vbm_popen(command, start_output, "start VM", true, false, true);
  }

  if (retval == 0) {
    // The VM process writes its id into the VM log soon after it starts.
    int tries = 0;
    for (;;) {
      bool slept = pause_within_cut_off(kWaitStep);
      if (learn_vm_pid()) break;
      // A request to act on does not wait the whole 46 seconds.
      if (++tries >= kProcessIdTries || !slept) {
        retval = ERR_TIMEOUT;
        break;
      }
    }
  } else {
    // A startvm that failed or was cut short may still have launched the
    // VM process: the way out must know it to end it.
    learn_vm_pid();
  }

  if (retval == 0) {
    // A 4.x headless start says it started also when the power-up failed:
    // that is only in the VM log, whose header (with the id) came first.
    std::string log;
    read_vm_log(log, true);
    int failure = vm_log_power_up_failure(log);
    if (failure) retval = failure;
  }

  if (retval == 0) {
    log_line("Successfully started VM. (PID = '%d')\n", vm_pid);
  } else {
    log_line("VM failed to start.\n");
  }
  return retval;
}

bool VBOX_MACHINE::remote_desktop_provider_failed() {
  static const char* const kTexts[] = {"does not include a VRDE module",
                                       "Failed to launch the Remote Desktop Extension server"};
  for (const char* text : kTexts) {
    if (start_output.find(text) != std::string::npos) return true;
  }
  std::string log;
  if (read_vm_log(log, true) != 0) return false;
  for (const char* text : kTexts) {
    if (log.find(text) != std::string::npos) return true;
  }
  return false;
}

void VBOX_MACHINE::poll(bool log_state) {
  check_vm_process();
  query_vm_state(log_state);
  // A change among the bytes read here is left for the loop's next look
  // to take: this query may have come before VirtualBox's service
  // recorded it.
  read_vm_log(vm_log, true);
  if (guest_log_is_this_runs(*this)) dump_guest_log();
  // A change this query found without reporting it is the loop's to
  // report: its next look queries again.
  if (!log_state) state_watch.own_command();
}

void VBOX_MACHINE::watch_vm_state(bool log_state) {
  bool process_gone = check_vm_process();
  VM_LOG_SIGNS signs = read_vm_log_and_signs();
  last_query_reason = state_watch.query_reason(monotonic_time(), process_gone, signs);
  if (last_query_reason != STATE_QUERY_REASON::NONE) query_vm_state(log_state);
  // The guest's lines follow the state lines of the same look, as in a
  // full poll, although the log had to be read first.
  if (guest_log_is_this_runs(*this)) dump_guest_log();
}

bool VBOX_MACHINE::check_vm_process() {
  if (vm_pid && !vm_process_ops()->alive(vm_pid)) {
    log_line("Status Report: %s is no longer running.\n", profile.vm_process_names);
    return true;
  }
  return false;
}

void VBOX_MACHINE::query_vm_state(bool log_state) {
  VBM_COMMAND command;
  command.fixed("showvminfo \"").value(vm_name).fixed("\" ").fixed("--machinereadable ");
  std::string output;
  // Kept out of the trace files: the loop may run it every second.
  int retval = vbm_popen(command, output, "VM state", false, false, false);

  std::string state;
  if (retval != 0 || text_after_marker(output, "VMState=\"", '"', state) == std::string::npos) {
    // Nothing learnt: the next look asks again.
    state_watch.own_command();
    return;
  }
  state_watch.queried(monotonic_time());

  VM_STATE_FLAGS flags = vm_state_flags(state);
  online = flags.online;
  suspended = flags.suspended;
  saving = flags.saving;
  restoring = flags.restoring;
  crashed = flags.crashed;
  stuck = state == "gurumeditation";
  if (!flags.known && log_state) {
    log_line("VM is no longer is a running state. It is in '%s'.\n", state.c_str());
  }
  if (log_state && state != last_reported_vm_state()) {
    log_line("VM state change detected. (old = '%s', new = '%s')\n", last_reported_vm_state(),
             state.c_str());
    set_last_reported_vm_state(state.c_str());
  }
}

int VBOX_MACHINE::poweroff() {
  log_line("Powering off VM.\n");
  // The flag is only what the last look saw, and that look may have been
  // cut short or have failed: a VM process of this start that is alive is
  // a running VM whatever it says.
  if (!vm_pid) learn_vm_pid();
  auto process_running = [this] {
    std::string why;
    return vm_pid != 0 && vm_process_ops()->alive(vm_pid) &&
           is_vm_process_of_start(vm_start, vm_pid, {vm_master_name, vm_name}, why);
  };
  // A VM stuck in guru meditation is not online, but until it is powered
  // off its session stays locked and the VM could not be removed.
  if (!online && !stuck && !process_running()) return 0;

  VBM_COMMAND command;
  command.fixed("controlvm \"").value(vm_name).fixed("\" poweroff");
  std::string output;
  int retval = vbm_popen(command, output, "poweroff VM", true, false, true);
  state_watch.own_command();
  if (retval == 0) {
    double deadline = monotonic_time() + kPoweroffTimeout;
    poll(false);
    while ((online || saving || stuck || process_running()) && monotonic_time() <= deadline) {
      if (!pause_within_cut_off(kWaitStep)) break;
      poll(false);
    }
  }

  if (!online && !stuck && !process_running()) {
    log_line("Successfully powered off VM.\n");
    return 0;
  }
  log_line("VM did not power off when requested.\n");
  end_vm_process();
  return ERR_EXEC;
}

bool VBOX_MACHINE::vm_process_may_be_signalled() {
  std::string why;
  if (is_vm_process_of_start(vm_start, vm_pid, {vm_master_name, vm_name}, why)) return true;
  log_line("Not signalling process %d: it is not this VM's process (%s).\n", vm_pid, why.c_str());
  return false;
}

void VBOX_MACHINE::end_vm_process() {
  // Without a known process id nothing of ours can be ended: any other
  // process could carry an id guessed from elsewhere.
  if (!vm_pid || !vm_process_ops()->alive(vm_pid)) return;
  // Once SIGKILL has not ended it, nothing will: the grace is not paid twice.
  if (vm_pid == vm_pid_not_ended) return;
  if (!vm_process_may_be_signalled()) return;
  log_line("Ending the VM process (PID = '%d') with SIGTERM.\n", vm_pid);
  vm_process_ops()->send_signal(vm_pid, SIGTERM);
  if (!process_gone_within(vm_pid, kVmProcessEndGrace)) {
    // The id may have passed to another process since the first look.
    if (!vm_process_may_be_signalled()) return;
    log_line("Ending the VM process (PID = '%d') with SIGKILL.\n", vm_pid);
    vm_process_ops()->send_signal(vm_pid, SIGKILL);
    if (!process_gone_within(vm_pid, kVmProcessEndGrace)) {
      log_line("The VM process (PID = '%d') did not end.\n", vm_pid);
      vm_pid_not_ended = vm_pid;
      return;
    }
  }
  log_line("The VM process (PID = '%d') has ended.\n", vm_pid);
}

int VBOX_MACHINE::pause() {
  // A paused VM gets its normal priority back so that it answers the
  // commands sent to it (snapshots, power-off) without delay.
  restore_process_priority();
  VBM_COMMAND command;
  command.fixed("controlvm \"").value(vm_name).fixed("\" pause");
  std::string output;
  int retval = vbm_popen(command, output, "pause VM", true, true, true);
  state_watch.own_command();
  if (retval == 0) suspended = true;
  return retval;
}

int VBOX_MACHINE::resume() {
  lower_process_priority();
  VBM_COMMAND command;
  command.fixed("controlvm \"").value(vm_name).fixed("\" resume");
  std::string output;
  int retval = vbm_popen(command, output, "resume VM", true, true, true);
  state_watch.own_command();
  if (retval == 0) suspended = false;
  return retval;
}

void VBOX_MACHINE::lower_process_priority() {
  if (!vm_pid) return;
  vm_process_ops()->set_priority(vm_pid, kVmNiceRunning);
  log_line("Lowering VM Process priority.\n");
}

void VBOX_MACHINE::restore_process_priority() {
  if (!vm_pid) return;
  vm_process_ops()->set_priority(vm_pid, kVmNiceNormal);
  log_line("Restoring VM Process priority.\n");
}
