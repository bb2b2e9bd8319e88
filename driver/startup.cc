// The start-up sequence. Every failure before the VM is up ends the task
// here, either for good (tarvo_finish) or with a request to be started
// again later, so that the loop only ever sees a running, online VM.
#include "driver/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/checkpoint_file.h"
#include "driver/command_line.h"
#include "driver/floppy_init_data.h"
#include "driver/job_file.h"
#include "driver/publish.h"
#include "driver/requests.h"
#include "driver/runtime_port.h"
#include "driver/shared_names.h"
#include "driver/stop_signals.h"
#include "driver/throttles.h"
#include "driver/vm_port.h"
#include "qemu/qemu_machine.h"
#include "support/whole_number.h"
#include "runtime/app_init_data.h"
#include "runtime/runtime_state.h"
#include "support/beneath_open.h"
#include "support/clock.h"
#include "support/error_codes.h"
#include "support/error_text.h"
#include "support/file_open.h"
#include "support/filesys.h"
#include "support/limits.h"
#include "support/md5.h"
#include "support/timestamp_prefix.h"
#include "vbox/command_limits.h"

namespace {

// Digits of the result name's digest in the VM's name.
constexpr size_t kVmNameDigestDigits = 16;

// A message block of its own lines after the prefix line.
void log_block(const char* message) {
  char prefix[kStringSize];
  // The message goes in as an argument, not as the format, so a '%' in it is printed as it stands.
  // It must bring its own last newline.
  fprintf(stderr, "%s\n%s", timestamp_prefix(prefix, sizeof prefix), message);
}

const char kExtensionsInUseMessage[] =
    "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware "
    "acceleration\n"
    "    for virtual machines feature in exclusive mode.\n";
const char kExtensionsInUseReason[] = "Forign VM Hypervisor locked hardware acceleration features.";

}  // namespace

std::string extensions_disabled_message() {
  std::string text =
      "   NOTE: TARVO has detected that your computer's processor supports hardware acceleration "
      "for\n"
      "    virtual machines but the hypervisor failed to successfully launch with this feature "
      "enabled.\n"
      "    This means that the hardware acceleration feature has been disabled in the computer's "
      "BIOS.\n"
      "    Please enable this feature in your computer's BIOS.\n"
      "    Intel calls it 'VT-x'\n"
      "    AMD calls it 'AMD-V'\n"
      "    More information can be found here: ";
  text += kVirtualizationInfoUrl;
  text += "\n    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n";
  return text;
}

RUNTIME_OPTIONS driver_runtime_options(double trickle_period) {
  RUNTIME_OPTIONS options;
  // Options not named below stay zero, that is, off, also when the struct gains a field.
  memset(&options, 0, sizeof options);
  options.is_main_program = 1;
  options.watch_heartbeat = 1;
  options.read_control_msgs = 1;
  // A period of zero or less leaves trickle-ups off.
  options.use_trickle_up = trickle_period > 0 ? 1 : 0;
  return options;
}

unsigned int random_seed(const char* image_path, double now) {
  // The step through int64_t keeps the conversion defined for times beyond 32 bits; converting
  // such a double straight to uint32_t is not. The upper bits are dropped.
  uint32_t seed = static_cast<uint32_t>(static_cast<int64_t>(now));
  struct stat st;
  if (stat(image_path, &st) == 0) {
    // The product wraps modulo 2^32, which is defined for unsigned values. Tasks started in the
    // same second can still get different seeds when their image files differ in age. Without the
    // file the clock alone is the seed.
    seed *= static_cast<uint32_t>(static_cast<int64_t>(st.st_mtime));
  }
  return seed;
}

// Scales a value from 0 to 2147483647 to a whole number from 0 to 100000 and takes the remainder,
// so the result lies from 0 to kCheckpointOffsetRange - 1. For example, 1073741824 gives r just
// over 0.5, then 50000, then 50000 % kCheckpointOffsetRange. A negative input would give a
// negative offset or zero.
int checkpoint_offset(int random_value) {
  double r = random_value / 2147483647.0;
  long whole = static_cast<long>(r * 100000);
  return static_cast<int>(whole % kCheckpointOffsetRange);
}

bool incompatible_virtualbox(const VBOX_PROFILE& profile) {
  static const VBOX_VERSION kBroken[] = {{4, 2, 6}, {4, 2, 18}, {4, 3, 0}};
  if (!profile.known) return false;
  const VBOX_VERSION& v = profile.version;
  for (const VBOX_VERSION& broken : kBroken) {
    if (v.major == broken.major && v.minor == broken.minor && v.release == broken.release) {
      return true;
    }
  }
  return false;
}

// A thread count from the command line outranks the client's CPU count, and fractions are rounded
// up. With nthreads 0 and ncpus 2.5 the result is "3"; with nthreads 1 and ncpus 4 it is "1"; with
// neither above 1 it is "1".
std::string vm_cpu_count_for(double nthreads, double ncpus) {
  if (ncpus > 1 || nthreads > 1) {
    double count = nthreads != 0 ? std::ceil(nthreads) : std::ceil(ncpus);
    char text[kStringSize];
    snprintf(text, sizeof text, "%d", whole_number(count));
    return text;
  }
  return "1";
}

// Runs the steps in the order their data needs and stops at the first that ends the task. The init
// data must be there before the configuration check and the VM's name use it, the job file before
// the shared directory is made, and the restored times before the launch, which depends on the CPU
// time. After CONTINUE the caller may enter the loop; after ENDED it must not.
STEP STARTUP::run(int argc, const char* const* argv) {
  read_command_line_start_runtime_and_pick_offset(argc, argv);
  // A stop signal may have come before there was a runtime to exit through;
  // nothing has been done to VirtualBox yet.
  if (stop_signal_received() && leave_for_request(runtime, vm) == STEP::ENDED) {
    return STEP::ENDED;
  }
  if (detect_virtualbox_and_check_configuration() == STEP::ENDED) return STEP::ENDED;
  if (read_job_file_and_drop_refused_names() == STEP::ENDED) return STEP::ENDED;
  make_shared_directory_and_copy_files();
  name_vm_and_count_cpus();
  if (restore_times_or_end_when_complete() == STEP::ENDED) return STEP::ENDED;
  if (launch_vm_and_report_its_pid() == STEP::ENDED) return STEP::ENDED;
  if (wait_for_vm_online_and_lower_priority() == STEP::ENDED) return STEP::ENDED;
  send_init_data_publish_addresses_and_save_checkpoint();
  return STEP::CONTINUE;
}

void STARTUP::read_command_line_start_runtime_and_pick_offset(int argc, const char* const* argv) {
  COMMAND_LINE options;
  parse_command_line(argc, argv, options, vm.machine());
  // The command line is parsed before the runtime starts because the trickle period decides one of
  // the runtime's options.
  state.trickle_period = options.trickle_period;
  state.nthreads = options.nthreads;
  state.vmimage = options.vmimage;

  runtime.start_runtime(driver_runtime_options(state.trickle_period));
  runtime.copy_init_data(aid);

  log_line("corvane (%d.%d.%d): starting\n", kVersionMajor, kVersionMinor, kVersionRelease);

  srand(random_seed(kSeedImageName, wall_time()));
  state.random_checkpoint_offset = checkpoint_offset(rand());
  log_line("Feature: Checkpoint interval offset (%d seconds)\n",
           static_cast<int>(state.random_checkpoint_offset));
  if (state.trickle_period > 0) {
    log_line("Feature: Enabling trickle-ups (Interval: %f)\n", state.trickle_period);
  }
}

STEP STARTUP::detect_virtualbox_and_check_configuration() {
  VBOX_MACHINE& m = vm.machine();
  if (vm.initialize()) {
    log_line("Could not detect VM Hypervisor. Rescheduling execution for a later date.\n");
    return restart_later(runtime, "Detection of VM Hypervisor failed.", false);
  }
  if (!m.virtualbox_version.empty()) {
    log_line("Detected: VirtualBox %s\n", m.virtualbox_version.c_str());
  }
  char path[kPathSize];
  snprintf(path, sizeof path, "%s/app_info.xml", aid.project_dir);
  if (path_exists(path)) log_line("Detected: Anonymous Platform Enabled\n");
  if (aid.using_sandbox) log_line("Detected: Sandbox Configuration Enabled\n");
  if (aid.vbox_window || runtime.running_standalone()) {
    log_line("Detected: Headless Mode Disabled\n");
    m.headless = false;
  }
  if (aid.using_sandbox && aid.vbox_window) {
    char prefix[kStringSize];
    log_line(
        "Invalid configuration detected.\n%s NOTE: TARVO cannot be installed as a service and run "
        "VirtualBox in headfull mode at the same time.\n",
        timestamp_prefix(prefix, sizeof prefix));
    return restart_later(runtime, "Incompatible configuration detected.", false);
  }
  // The profile was read from the version line alone: the wrapper's
  // warnings before it name the host's kernel, which may be 4.3.0.
  if (incompatible_virtualbox(m.profile)) {
    log_line("Incompatible version of VirtualBox detected. Please upgrade to a later version.\n");
    return restart_later(runtime, "Incompatible version of VirtualBox detected; please upgrade.",
                         true);
  }
  if (!vm.check_host_info(state.host_info_message)) {
    log_line("Could not communicate with VM Hypervisor. Rescheduling execution for a later date.\n");
    return restart_later(runtime, state.host_info_message.c_str(), false);
  }
  // No VM is created where none can start: the task goes the way of a
  // start that found the extensions taken, with the advice for this host.
  std::string reason;
  if (!vm.check_kvm_host(reason)) {
    log_line("NOTE: %s\n", reason.c_str());
    return restart_after_pause(kExtensionsInUseMessage, kExtensionsInUseReason, 0);
  }
  return STEP::CONTINUE;
}

STEP STARTUP::read_job_file_and_drop_refused_names() {
  VBOX_MACHINE& m = vm.machine();
  int retval = parse_job_file(m);
  if (retval) {
    log_line("can't parse job file: %d\n", retval);
    // The parser's error code becomes the task's exit status.
    return finish_task(runtime, retval);
  }
  // Must come before the copies and before any step that looks at the trigger files, as those act
  // on the lists left here.
  drop_refused_shared_names(m);
  log_line("Detected: Minimum checkpoint interval (%f seconds)\n", m.minimum_checkpoint_interval);
  return STEP::CONTINUE;
}

void STARTUP::make_shared_directory_and_copy_files() {
  VBOX_MACHINE& m = vm.machine();
  if (!m.enable_shared_directory) return;
  if (link_exists(kSharedDirectory)) {
    if (!is_directory(kSharedDirectory)) {
      log_line("'shared' exists but is not a directory.\n");
    }
  } else {
    int retval = make_directory(kSharedDirectory);
    if (retval) log_line("couldn't created shared directory: %s.\n", error_text(retval));
  }
  // Copies go only into a real directory, never through a link to one,
  // and are made beneath it, so no link the guest left can redirect them;
  // each one left out is a copy that failed.
  int shared = open_directory_nofollow(kSharedDirectory);
  for (const std::string& name : m.copy_to_shared) {
    if (shared < 0) {
      log_line("failed to copy '%s' to the shared directory.\n", name.c_str());
      continue;
    }
    if (check_shared_name(name)) continue;
    struct stat st;
    if (fstatat(shared, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (copy_file_new_at(name.c_str(), shared, name.c_str()) == 0) {
      log_line("successfully copied '%s' to the shared directory.\n", name.c_str());
    } else {
      log_line("failed to copy '%s' to the shared directory.\n", name.c_str());
    }
  }
  if (shared >= 0) close(shared);
}

// Sets names that come out the same on each start of the same result. Under the client the VM is
// "tarvo_" and 16 digest digits, 22 characters however long the result name is; the full name goes
// into the description. Standalone there is no result name to digest, so a fixed word is used.
void STARTUP::name_vm_and_count_cpus() {
  VBOX_MACHINE& m = vm.machine();
  m.vm_master_name = "tarvo_";
  m.image_filename = "vm_image.vdi";
  char text[kPathSize];
  if (runtime.running_standalone()) {
    m.vm_master_name += "standalone";
    m.vm_master_description = "standalone";
    if (m.enable_floppyio) {
      snprintf(text, sizeof text, "%s.%s", "vm_floppy", "img");
      m.floppy_image_filename = text;
    }
  } else {
    m.vm_master_name += md5_string(aid.result_name).substr(0, kVmNameDigestDigits);
    m.vm_master_description = aid.result_name;
    // A nonzero vmimage picks a numbered image: 2 gives "vm_image_2.vdi". Standalone the number is
    // not looked at.
    if (state.vmimage) {
      snprintf(text, sizeof text, "%s_%d.%s", "vm_image", state.vmimage, "vdi");
      m.image_filename = text;
    }
    if (m.enable_floppyio) {
      // The slot number keeps the floppy images of tasks in different slots apart: slot 3 gives
      // "vm_floppy_3.img".
      snprintf(text, sizeof text, "%s_%d.%s", "vm_floppy", aid.slot, "img");
      m.floppy_image_filename = text;
    }
  }
  m.vm_cpu_count = vm_cpu_count_for(state.nthreads, aid.ncpus);
}

STEP STARTUP::restore_times_or_end_when_complete() {
  VBOX_MACHINE& m = vm.machine();
  load_checkpoint_file(state.elapsed_time, state.cpu_time, m, &state.fraction_done);
  state.starting_cpu_time = state.cpu_time;
  // The job's interval counts from the snapshot the restart resumes, which
  // is named after the elapsed time (the CPU time is another clock).
  state.last_checkpoint_time = state.elapsed_time;
  m.checkpoint_elapsed_time = state.elapsed_time;
  if (m.job_duration != 0 && state.elapsed_time > m.job_duration) {
    state.exit_status = kExitAlreadyComplete;
    return STEP::ENDED;
  }
  // The first report after a restart carries the checkpoint's progress,
  // not a fall back to nothing.
  if (m.job_duration != 0) state.fraction_done = state.elapsed_time / m.job_duration;
  return STEP::CONTINUE;
}

STEP STARTUP::launch_vm_and_report_its_pid() {
  // An old VirtualBox takes the network cap only while the VM is created.
  vm.machine().network_throttle_at_creation = network_cap_kilobytes(aid.global_prefs);
  bool restore = state.cpu_time > 0;
  int retval = vm.run(restore);
  // A launch cut short for a request is not the VM's failure: the request
  // decides. Before the request's grace has passed nothing was cut short,
  // and a failure is the VM's own, handled as always.
  if (retval && command_cut_off_passed()) {
    // A VM left half-made would be started as it is by the next start.
    if (vm.machine().creation_cut_short) {
      log_line("NOTE: The VM's creation was cut short: removing the half-made VM.\n");
      vm.remove_unusable_vm();
    }
    return leave_for_request(runtime, vm);
  }
  if (retval) return end_task_after_launch_failure(retval);
  take_times_of_restored_snapshot();
  log_line("Reporting VM Process ID to TARVO.\n");
  runtime.report_status_full(state.cpu_time, state.last_checkpoint_time, state.fraction_done,
                             vm.machine().vm_pid, state.bytes_sent, state.bytes_received);
  return STEP::CONTINUE;
}

void STARTUP::take_times_of_restored_snapshot() {
  const VBOX_MACHINE& m = vm.machine();
  if (m.vm_made_afresh) {
    // Nothing of the checkpoint's work is in the new VM.
    state.elapsed_time = 0;
    state.cpu_time = 0;
    state.starting_cpu_time = 0;
    state.last_checkpoint_time = 0;
    state.fraction_done = 0;
    return;
  }
  if (m.restored_elapsed_time < 0) return;
  // Another snapshot than the checkpoint file's was restored: the guest
  // goes on from its point. The CPU time of that stretch is not known; the
  // file's stays, which claims no more than was done.
  if (m.restored_elapsed_time < state.elapsed_time && m.job_duration == 0) {
    state.fraction_done = 0;
  }
  state.elapsed_time = m.restored_elapsed_time;
  state.last_checkpoint_time = m.restored_elapsed_time;
  if (m.job_duration != 0) state.fraction_done = state.elapsed_time / m.job_duration;
  if (state.fraction_done > 1) state.fraction_done = 1;
}

STEP STARTUP::end_task_after_launch_failure(int code) {
  // An abort that came while the VM was being launched decides, whatever
  // the launch failed on: the VM is removed and the task ends as aborted.
  if (leave_for_abort(runtime, vm) == STEP::ENDED) return STEP::ENDED;
  bool permanent = true;
  bool clean_up = true;
  bool dump_logs = false;
  std::string message;
  const char* reason = "";

  // The last poll came before the power-up; what it failed on is in the
  // log written since.
  vm.refresh_vm_log();
  if (code == ERR_NOT_EXITED) {
    message =
        "   NOTE: VM was already running.\n"
        "    TARVO will be notified that it needs to clean up the environment.\n"
        "    This might be a temporary problem and so this job will be rescheduled for another "
        "time.\n";
    permanent = false;
    reason = "VM environment needed to be cleaned up.";
  } else if (code == ERR_INVALID_PARAM) {
    permanent = false;
    reason = "Please upgrade TARVO to the latest version.";
  } else if (code == ERR_TIMEOUT) {
    // A command that ran out of time says nothing about the VM or its
    // disk, which hold the task's progress: they are kept for the restart.
    message =
        "   NOTE: VirtualBox did not complete the start of the VM in time.\n"
        "    This might be a temporary problem and so this job will be rescheduled for another "
        "time.\n";
    permanent = false;
    reason = "VM Hypervisor did not start the VM in a timely fashion.";
  } else if (code == kVboxRpcUnavailable) {
    message =
        "    VboxSvc crashed while attempting to restore the current snapshot.  This is a "
        "critical\n"
        "    operation and this job cannot be recovered.\n";
    code = ERR_EXEC;
    clean_up = false;
  } else if (code == kQemuNoUsableAccelerator) {
    // KVM failed the guest's start and software emulation is not allowed:
    // another host, or this one mended, may run the task.
    message = extensions_disabled_message();
    permanent = false;
    reason = "No usable hypervisor: KVM does not work on this host.";
  } else if (vm.is_vm_extensions_disabled()) {
    message = extensions_disabled_message();
    code = ERR_EXEC;
  } else if (vm.is_vm_extensions_unsupported()) {
    message =
        "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was "
        "configured to require\n"
        "    hardware acceleration for virtual machines, but your processor does not support the "
        "required feature.\n"
        "    Please report this issue to the project so that it can be addresssed.\n";
  } else if (vm.is_vm_extensions_in_use()) {
    std::string advice = vm.vm_extensions_in_use_advice();
    if (!advice.empty()) log_line("NOTE: %s\n", advice.c_str());
    message = kExtensionsInUseMessage;
    permanent = false;
    reason = kExtensionsInUseReason;
  } else if (vm.is_kernel_driver_unusable()) {
    message =
        "   NOTE: The VirtualBox kernel modules do not fit this VirtualBox or this kernel.\n"
        "    Please reinstall or rebuild them (with VirtualBox's own packages: sudo "
        "/sbin/vboxconfig).\n";
    permanent = false;
    reason = "Please update/recompile VirtualBox kernel drivers.";
  } else if (vm.is_host_out_of_memory()) {
    message =
        "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual "
        "machine.\n"
        "    This might be a temporary problem and so this job will be rescheduled for another "
        "time.\n";
    permanent = false;
    reason = "VM Hypervisor was unable to allocate enough memory to start VM.";
  } else if (vm.is_session_lock_error(code)) {
    message =
        "   NOTE: VM session lock error encountered.\n"
        "    TARVO will be notified that it needs to clean up the environment.\n"
        "    This might be a temporary problem and so this job will be rescheduled for another "
        "time.\n";
    permanent = false;
    reason = "VM environment needed to be cleaned up.";
  } else {
    dump_logs = true;
  }

  if (permanent) {
    if (clean_up) vm.tear_down();
    save_checkpoint_file(state.elapsed_time, state.cpu_time, vm.machine());
    if (!message.empty()) log_block(message.c_str());
    if (dump_logs) vm.report_vm_logs(true);
    return finish_task(runtime, code);
  }
  return restart_after_pause(message, reason, code);
}

STEP STARTUP::restart_after_pause(const std::string& message, const char* reason, int code) {
  if (vm.machine().vm_pid) {
    runtime.report_status_full(state.cpu_time, state.last_checkpoint_time, state.fraction_done,
                               vm.machine().vm_pid, state.bytes_sent, state.bytes_received);
    // A start that failed or ran out of time may have left its VM process
    // running; it must not outlive the task. A VM found running before the
    // start has had its power-off already.
    if (code != ERR_NOT_EXITED) {
      vm.restore_process_priority();
      vm.poweroff();
    }
  }
  sleep_seconds(kLaunchRetryPauseSeconds);
  if (!message.empty()) log_block(message.c_str());
  return restart_later(runtime, reason, false);
}

STEP STARTUP::wait_for_vm_online_and_lower_priority() {
  VBOX_MACHINE& m = vm.machine();
  // The VM comes up in VirtualBox's time, so a test's stretch of the limits
  // on VBoxManage stretches this wait too.
  double deadline = monotonic_time() + kOnlineTimeoutSeconds * time_limit_stretch();
  bool came_online = false;
  do {
    double looked_at = monotonic_time();
    vm.poll(false);
    // A request waits here no longer than for a command: this wait alone
    // may take 300 s. Within the grace a VM that comes up goes the usual
    // way (its side files written, then the loop's first pass obeys).
    if (command_cut_off_passed() && leave_for_request(runtime, vm) == STEP::ENDED) {
      return STEP::ENDED;
    }
    if (m.online && !m.restoring) {
      came_online = looked_at < deadline;
      break;
    }
    pause_within_cut_off(1);
  } while (monotonic_time() <= deadline);

  vm.lower_process_priority();
  vm.poll(true);
  // Judged by when the look that saw the VM up began, not by the clock
  // after it: on a loaded machine that look, and the one after, may
  // themselves take the clock past the deadline.
  if (!came_online) {
    char prefix[kStringSize];
    log_line(
        "NOTE: VM failed to enter an online state within the timeout period.\n%s   This might be a "
        "temporary problem and so this job will be rescheduled for another time.\n",
        timestamp_prefix(prefix, sizeof prefix));
    if (leave_for_abort(runtime, vm) == STEP::ENDED) return STEP::ENDED;
    vm.restore_process_priority();
    vm.poweroff();
    return restart_later(runtime, "VM Hypervisor failed to enter an online state in a timely fashion.",
                         false);
  }
  return STEP::CONTINUE;
}

void STARTUP::send_init_data_publish_addresses_and_save_checkpoint() {
  write_floppy_init_data(aid, vm);
  vm.confirm_remote_desktop();
  publish_port_forward(vm.machine(), runtime);
  publish_remote_desktop(vm.machine(), runtime);
  save_checkpoint_file(state.elapsed_time, state.cpu_time, vm.machine(), state.fraction_done);
  runtime.status().reread_app_info = 1;
}
