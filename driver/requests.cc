// The bounded way out for requests. The grace lets a command that is about
// to finish do so (a snapshot that completes is a checkpoint kept); the
// cut-off after it keeps a wedged one from holding the request up.
#include "driver/requests.h"

#include "driver/runtime_port.h"
#include "driver/stop_signals.h"
#include "driver/vm_port.h"
#include "support/clock.h"
#include "support/timestamp_prefix.h"
#include "vbox/command_limits.h"

namespace {

// Never destroyed: exit handlers run after the last command, but a watch
// pulled away under a late one would be worse than the few bytes kept.
REQUEST_WATCH* installed_watch = nullptr;

}  // namespace

bool request_pending(RUNTIME_PORT& runtime) {
  const RUNTIME_STATUS& flags = runtime.status();
  return flags.no_heartbeat || flags.quit_requested || flags.abort_requested ||
         stop_signal_received() != 0;
}

double REQUEST_WATCH::cut_off() {
  if (!request_pending(runtime)) return 0;
  if (first_seen == 0) {
    // Dated from when the runtime or the signal handler recorded it, which
    // may be well before this look (the main thread may have been pausing
    // between retries); a request not dated there is dated now.
    double now = monotonic_time();
    double recorded = runtime.status().request_time.load();
    double signalled = stop_signal_time();
    if (signalled > 0 && (recorded <= 0 || signalled < recorded)) recorded = signalled;
    first_seen = recorded > 0 && recorded < now ? recorded : now;
  }
  if (leave_start > 0) {
    return (first_seen > leave_start ? first_seen : leave_start) +
           kLeavingCommandSeconds * time_limit_stretch();
  }
  return first_seen + kRequestGraceSeconds * time_limit_stretch();
}

void REQUEST_WATCH::start_leaving() {
  if (leave_start == 0) leave_start = monotonic_time();
}

void task_ending() {
  if (installed_watch) installed_watch->start_leaving();
}

void watch_requests(RUNTIME_PORT* runtime) {
  set_command_watch(nullptr);
  delete installed_watch;
  installed_watch = runtime ? new REQUEST_WATCH(*runtime) : nullptr;
  set_command_watch(installed_watch);
}

namespace {

STEP leave_for_abort_now(RUNTIME_PORT& runtime, VM_PORT& vm) {
  vm.restore_process_priority();
  vm.tear_down();
  vm.report_vm_logs(true);
  return finish_task(runtime, kExitAborted);
}

}  // namespace

STEP leave_for_abort(RUNTIME_PORT& runtime, VM_PORT& vm) {
  if (!runtime.status().abort_requested) return STEP::CONTINUE;
  task_ending();
  return leave_for_abort_now(runtime, vm);
}

STEP leave_for_request(RUNTIME_PORT& runtime, VM_PORT& vm) {
  if (!request_pending(runtime)) return STEP::CONTINUE;
  // Once the grace has passed, commands were left undone and a state that
  // says the VM is off may be stale (the look that would have seen it start
  // was cut short). One more look, within the way out's own time, so that
  // the power-off sees a VM that is there.
  bool state_may_be_stale = command_cut_off_passed();
  task_ending();
  if (state_may_be_stale && !vm.machine().online) vm.poll(false);
  const RUNTIME_STATUS& flags = runtime.status();
  int signal_number = stop_signal_received();
  if (flags.no_heartbeat || flags.quit_requested || signal_number) {
    if (signal_number) {
      log_line("%s received: powering off the VM, the task will be restarted later.\n",
               stop_signal_name(signal_number));
    }
    vm.restore_process_priority();
    vm.poweroff();
    return restart_later(runtime, nullptr, false);
  }
  vm.restore_process_priority();
  vm.tear_down();
  vm.report_vm_logs(true);
  return finish_task(runtime, kExitAborted);
}
