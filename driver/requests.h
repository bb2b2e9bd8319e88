// Acting on the requests that end the task from outside: the client's quit
// and abort, the loss of the client, and a stop signal. Whatever VBoxManage
// does, once a request is pending the process ends within a bound: a
// command under way (or a pause between commands) ends kRequestGraceSeconds
// after the request was recorded (not at its whole limit), then the
// request's own path runs, whose commands together get
// kLeavingCommandSeconds; a VM that VirtualBox could not power off in that
// time is ended through its process id (vbox/run_control.cc). The README
// gives the whole bound.
#ifndef CORVANE_DRIVER_REQUESTS_H_
#define CORVANE_DRIVER_REQUESTS_H_

#include "driver/driver_state.h"
#include "vbox/command_runner.h"

struct RUNTIME_PORT;
struct VM_PORT;

// Seconds a command under way may still run once a request is pending.
constexpr double kRequestGraceSeconds = 5;
// Seconds the request's own path (power-off, or removal after an abort) may
// spend in VBoxManage, from its start.
constexpr double kLeavingCommandSeconds = 60;

// The command watch over one runtime's requests: no cut-off while there is
// no request. Once one is pending: kRequestGraceSeconds after it was
// recorded (the runtime's request time, the stop signal's, or else the
// first look that saw it), or, when the task is already on its way out (the request's own path
// or any other ending), kLeavingCommandSeconds after the later of that way's
// start and the request. An ending without a request is never hurried.
struct REQUEST_WATCH : COMMAND_WATCH {
  explicit REQUEST_WATCH(RUNTIME_PORT& runtime_port) : runtime(runtime_port) {}
  double cut_off() override;
  // Marks the start of the way out; later calls keep the first time.
  void start_leaving();

  RUNTIME_PORT& runtime;
  double first_seen = 0;   // monotonic time the request was recorded, 0 until seen
  double leave_start = 0;  // monotonic time, 0 until the way out began
};

// A quit, an abort, a lost client or a stop signal is pending.
bool request_pending(RUNTIME_PORT& runtime);

// Installs the process's watch over this runtime as the command watch
// (null removes it). The runtime must outlive it. Main thread.
void watch_requests(RUNTIME_PORT* runtime);

// The task is on its way out (a power-off or removal that ends it); the
// installed watch, if any, is told.
void task_ending();

// Leaves by the pending request's path: a quit, a lost client or a stop
// signal (named in the log) powers the VM off and exits temporarily; an
// abort removes the VM, reports its logs and finishes with 194. ENDED, or
// CONTINUE when nothing is pending.
STEP leave_for_request(RUNTIME_PORT& runtime, VM_PORT& vm);

// For an ending that would keep the VM for a later start (a temporary
// exit) or give the VM's own status: when an abort is pending, the abort's
// path instead (the VM removed, 194), so that an abort that arrives during
// any step still ends as an abort. CONTINUE when none is pending.
STEP leave_for_abort(RUNTIME_PORT& runtime, VM_PORT& vm);

#endif  // CORVANE_DRIVER_REQUESTS_H_
