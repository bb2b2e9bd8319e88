// The supervision loop. Elapsed time counts only the time the VM computed
// unsuspended, so that the job's duration, its checkpoints and its
// trickle-ups follow the work done rather than the wall clock.
#include "driver/supervision_loop.h"

#include <cstdio>

#include "driver/checkpoint_file.h"
#include "driver/fraction_done_file.h"
#include "driver/requests.h"
#include "driver/runtime_port.h"
#include "driver/throttles.h"
#include "driver/triggers.h"
#include "driver/vm_port.h"
#include "support/whole_number.h"
#include "runtime/app_init_data.h"
#include "support/clock.h"
#include "support/limits.h"
#include "support/slot_file.h"
#include "support/timestamp_prefix.h"

namespace {

const char kUnmanageable[] = "VM job unmanageable, restarting later.";
const char kCompletedText[] = "Work Unit completed!\n";

}  // namespace

void SUPERVISION_LOOP::run() {
  while (pass() == STEP::CONTINUE) {
  }
}

STEP SUPERVISION_LOOP::pass() {
  double start = monotonic_time();
  ++pass_count;
  // Every pass looks at the VM, but asks VirtualBox for its state only when
  // the VM's process or its log shows a change, after the program's own
  // commands, or every 30 s as a safety net (doc/state_polling.md).
  vm.watch_vm_state(true);

  if (obey_quit_or_abort() == STEP::ENDED) return STEP::ENDED;
  if (end_task_if_vm_stopped_or_out_of_memory() == STEP::ENDED) return STEP::ENDED;

  bool client_suspended = runtime.status().suspended != 0;
  if (pause_or_resume_vm(client_suspended) == STEP::ENDED) return STEP::ENDED;
  if (!client_suspended && run_unsuspended_steps() == STEP::ENDED) return STEP::ENDED;

  switch_network_access();
  count_network_traffic();
  if (state.report_traffic) {
    int retval = runtime.report_status_full(state.cpu_time, state.last_checkpoint_time,
                                            state.fraction_done, vm.machine().vm_pid,
                                            state.bytes_sent, state.bytes_received);
    if (retval == 0) state.report_traffic = false;
  }

  double duration = monotonic_time() - start;
  // A pass the clock ran backwards through, or one longer than a minute
  // (the host slept, or the clock jumped ahead), tells nothing about the
  // time the VM computed: it counts nothing.
  bool unmeasured = duration < 0 || duration > kLongestCountedPass;
  if (unmeasured) duration = 0;
  double sleep_time = 1 - duration;
  if (sleep_time > 0) sleep_seconds(sleep_time);

  if (!unmeasured && !runtime.status().suspended && !vm.machine().suspended) {
    state.elapsed_time += sleep_time > 0 ? 1 : duration;
  }
  return STEP::CONTINUE;
}

STEP SUPERVISION_LOOP::obey_quit_or_abort() { return leave_for_request(runtime, vm); }

STEP SUPERVISION_LOOP::end_task_if_vm_stopped_or_out_of_memory() {
  VBOX_MACHINE& m = vm.machine();
  if (!m.online) {
    // The cause of a stop may lie far back in the log, behind the dumps
    // VirtualBox writes on its way down.
    vm.refresh_vm_log();
    if (vm.is_host_out_of_memory()) {
      char prefix[kStringSize];
      log_line(
          "NOTE: VirtualBox has failed to allocate enough memory to continue.\n%s   This might be "
          "a temporary problem and so this job will be rescheduled for another time.\n",
          timestamp_prefix(prefix, sizeof prefix));
      if (leave_for_abort(runtime, vm) == STEP::ENDED) return STEP::ENDED;
      vm.restore_process_priority();
      vm.poweroff();
      return restart_later(runtime, "VM Hypervisor was unable to allocate enough memory.", false);
    }
    vm.tear_down();
    if (m.crashed || m.job_duration > state.elapsed_time) {
      log_line("VM Premature Shutdown Detected.\n");
      vm.report_vm_logs(true);
      vm.collect_vm_exit_status(state.vm_exit_status);
      return finish_task(runtime, state.vm_exit_status ? state.vm_exit_status : kExitAborted);
    }
    log_line("Virtual machine exited.\n");
    vm.report_vm_logs(false);
    return finish_task(runtime, 0);
  }
  if (vm.is_guest_out_of_memory()) {
    log_line("ERROR: VM reports there is not enough memory to finish the task.\n");
    vm.restore_process_priority();
    vm.report_vm_logs(true);
    vm.poweroff();
    return finish_task(runtime, kExitGuestOutOfMemory);
  }
  return STEP::CONTINUE;
}

STEP SUPERVISION_LOOP::pause_or_resume_vm(bool client_suspended) {
  VBOX_MACHINE& m = vm.machine();
  if (client_suspended) {
    if (!m.suspended) {
      int retval = vm.pause();
      if (retval && vm.is_session_lock_error(retval)) {
        log_line("ERROR: VM task failed to pause, rescheduling task for a later time.\n");
        if (leave_for_abort(runtime, vm) == STEP::ENDED) return STEP::ENDED;
        vm.poweroff();
        return restart_later(runtime, kUnmanageable, false);
      }
    }
    return STEP::CONTINUE;
  }
  if (m.suspended) {
    int retval = vm.resume();
    if (retval && vm.is_session_lock_error(retval)) {
      log_line("ERROR: VM task failed to resume, rescheduling task for a later time.\n");
      if (leave_for_abort(runtime, vm) == STEP::ENDED) return STEP::ENDED;
      vm.poweroff();
      return restart_later(runtime, kUnmanageable, false);
    }
  }
  return STEP::CONTINUE;
}

STEP SUPERVISION_LOOP::run_unsuspended_steps() {
  VBOX_MACHINE& m = vm.machine();
  if (pass_count % kSlowStepPasses == 0) {
    state.cpu_time = vm.measure_vm_cpu_time() + state.starting_cpu_time;
    process_trickle_triggers(vm, runtime);
    if (!m.completion_trigger_file.empty() &&
        watch_completion_trigger(vm, runtime, completion_seen_time) == STEP::ENDED) {
      return STEP::ENDED;
    }
  }

  if (m.job_duration != 0) {
    state.fraction_done = state.elapsed_time / m.job_duration;
  } else if (!m.fraction_done_filename.empty()) {
    read_fraction_done_file(state.fraction_done, m);
  }
  if (state.fraction_done > 1) state.fraction_done = 1;
  runtime.report_status(state.cpu_time, state.last_checkpoint_time, state.fraction_done);

  log_status_report_block();
  if (take_snapshot_when_due() == STEP::ENDED) return STEP::ENDED;
  send_periodic_trickle_up();
  reread_preferences_and_apply_throttles();
  return finish_when_job_duration_passed();
}

void SUPERVISION_LOOP::log_status_report_block() {
  if (state.elapsed_time - last_status_report_time < kStatusReportSeconds) return;
  last_status_report_time = state.elapsed_time;
  const VBOX_MACHINE& m = vm.machine();
  if (m.job_duration != 0) log_line("Status Report: Job Duration: '%f'\n", m.job_duration);
  if (state.elapsed_time != 0) log_line("Status Report: Elapsed Time: '%f'\n", state.elapsed_time);
  log_line("Status Report: CPU Time: '%f'\n", state.cpu_time);
  if (aid.global_prefs.daily_xfer_limit_mb != 0) {
    log_line("Status Report: Network Bytes Sent (Total): '%f'\n", state.bytes_sent);
    log_line("Status Report: Network Bytes Received (Total): '%f'\n", state.bytes_received);
  }
}

STEP SUPERVISION_LOOP::take_snapshot_when_due() {
  const VBOX_MACHINE& m = vm.machine();
  // The job's own interval is tested first: every answer of 1 from the
  // runtime opens a critical section, and answers asked for before the
  // interval is reached would pile up sections over hundreds of passes,
  // during which the runtime neither notices that the client is gone nor
  // lets a quit end the process cleanly.
  if (state.elapsed_time <
      m.minimum_checkpoint_interval + state.last_checkpoint_time + state.random_checkpoint_offset) {
    return STEP::CONTINUE;
  }
  if (runtime.checkpoint_due() != 1) return STEP::CONTINUE;
  if (state.random_checkpoint_offset > 0) state.random_checkpoint_offset = 0;
  int retval = vm.create_snapshot(state.elapsed_time);
  // A snapshot cut short for a request is no failure of the VM: the request
  // decides how the task ends, and the checkpoint file stays with the last
  // snapshot that was completed. One that failed before the request's grace
  // had passed failed on its own.
  if (retval && command_cut_off_passed()) {
    // When the take itself completed and only the pruning after it was cut
    // short, that snapshot is the one the next start restores: the
    // checkpoint file must name it, or the restart would run the guest from
    // a later point than the times it reports.
    if (m.snapshot_taken_at == state.elapsed_time && save_checkpoint() == 0) {
      state.last_checkpoint_time = state.elapsed_time;
    }
    return obey_quit_or_abort();
  }
  // The checkpoint is one only once the file names it: until then the
  // client is told nothing of it, and a restart would go back to the last
  // one the file holds.
  if (retval == 0) retval = save_checkpoint();
  if (retval) {
    log_line("ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (%d)\n",
             retval);
    // An abort that came while the snapshot failed must not leave the VM
    // for a restart that will never come.
    if (leave_for_abort(runtime, vm) == STEP::ENDED) return STEP::ENDED;
    vm.poweroff();
    return restart_later(runtime, kUnmanageable, false);
  }
  state.last_checkpoint_time = state.elapsed_time;
  // A quit or abort that came while the snapshot was taken would end the
  // process inside checkpoint_done with the VM still running (after an
  // abort, for good). The snapshot is saved: leave the way a request
  // always leaves, with the VM powered off or removed.
  if (request_pending(runtime)) return obey_quit_or_abort();
  runtime.checkpoint_done();
  return STEP::CONTINUE;
}

int SUPERVISION_LOOP::save_checkpoint() {
  const VBOX_MACHINE& m = vm.machine();
  int retval = save_checkpoint_file(state.elapsed_time, state.cpu_time, m, state.fraction_done);
  // A save can fail for a moment (the disk full while something else
  // frees space); one more try before the checkpoint counts as failed.
  if (retval) {
    retval = save_checkpoint_file(state.elapsed_time, state.cpu_time, m, state.fraction_done);
  }
  return retval;
}

void SUPERVISION_LOOP::send_periodic_trickle_up() {
  if (state.trickle_period == 0) return;
  if (state.elapsed_time - last_trickle_time < state.trickle_period) return;
  // One trickle_up.xml serves every trickle-up: wait until the client has
  // been told of the previous one rather than overwrite it.
  if (runtime.trickle_up_pending()) return;
  last_trickle_time = state.elapsed_time;
  log_line("Status Report: Trickle-Up Event.\n");
  char text[kStringSize];
  snprintf(text, sizeof text, "<cpu_time>%f</cpu_time>", last_trickle_time);
  int retval = runtime.send_trickle_up("cpu_time", text);
  if (retval) log_line("Sending Trickle-Up Event failed (%d).\n", retval);
}

void SUPERVISION_LOOP::reread_preferences_and_apply_throttles() {
  RUNTIME_STATUS& flags = runtime.status();
  if (!flags.reread_app_info) return;
  flags.reread_app_info = 0;
  log_line("Preference change detected\n");
  runtime.load_init_data();
  runtime.copy_init_data(aid);
  apply_throttles(aid, vm);
  log_line("Checkpoint Interval is now %d seconds.\n", whole_number(aid.checkpoint_period));
}

STEP SUPERVISION_LOOP::finish_when_job_duration_passed() {
  const VBOX_MACHINE& m = vm.machine();
  if (m.job_duration == 0 || state.elapsed_time <= m.job_duration) return STEP::CONTINUE;
  vm.tear_down();
  if (m.enable_vorn_dataformat) {
    FILE* f = open_slot_stream(kOutputFileName, false, kSlotFileMode);
    if (f) {
      fwrite(kCompletedText, 1, sizeof kCompletedText - 1, f);
      fclose(f);
    }
  }
  return finish_task(runtime, 0);
}

void SUPERVISION_LOOP::switch_network_access() {
  const VBOX_MACHINE& m = vm.machine();
  if (!m.enable_network) return;
  bool wanted_off = runtime.status().suspend_network != 0;
  if (wanted_off && !m.network_suspended) {
    vm.set_network_access(false);
  } else if (!wanted_off && m.network_suspended) {
    vm.set_network_access(true);
  }
}

void SUPERVISION_LOOP::count_network_traffic() {
  const VBOX_MACHINE& m = vm.machine();
  if (aid.global_prefs.daily_xfer_limit_mb == 0 || !m.enable_network || m.suspended) return;
  state.traffic_countdown -= 1;
  if (state.traffic_countdown > 0) return;
  state.traffic_countdown = kTrafficCountPasses;
  double bytes = 0;
  if (vm.get_network_bytes_sent(bytes) == 0 && bytes != state.bytes_sent) {
    state.bytes_sent = bytes;
    state.report_traffic = true;
  }
  bytes = 0;
  if (vm.get_network_bytes_received(bytes) == 0 && bytes != state.bytes_received) {
    state.bytes_received = bytes;
    state.report_traffic = true;
  }
}
