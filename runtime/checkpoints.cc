// Checkpoints and critical sections. When the runtime acts on requests, a
// quit or abort is honoured when the last critical section closes, so a
// checkpoint is never cut in half.
#include "runtime/checkpoints.h"

#include "runtime/runtime_start.h"
#include "support/clock.h"
#include "support/process_table.h"

int checkpoint_due(RUNTIME_STATE& st) {
  if (!st.checkpoint_due) return 0;
  ++st.critical_depth;
  return 1;
}

int checkpoint_done(RUNTIME_STATE& st) {
  double cpu = st.usage_sample + st.initial_cpu_time;
  st.last_cpu_time = cpu;
  st.checkpoint_cpu_time = cpu;
  st.checkpoint_countdown = checkpoint_period(st);
  end_critical(st);
  st.checkpoint_due = false;
  return 0;
}

void end_critical(RUNTIME_STATE& st) {
  int depth = --st.critical_depth;
  if (depth < 0) {
    st.critical_depth = 0;
    depth = 0;
  }
  if (depth > 0) return;
  // A program that acts on the requests itself (the driver) powers its VM
  // off or removes it before it exits; ending the process here, however
  // soon after its own look at the flags, would leave the VM running. The
  // flags stay set for it.
  if (!st.options.act_on_control_msgs) return;
  if (st.status.quit_requested) tarvo_exit(0);
  if (st.status.abort_requested) tarvo_exit(194);
  bool suspend_now = false;
  {
    std::lock_guard<std::mutex> g(st.control_mutex);
    if (st.suspend_pending) {
      st.suspend_pending = false;
      st.status.suspended = 1;
      suspend_now = true;
    }
  }
  if (!suspend_now) return;
  if (st.options.manage_descendants) suspend_descendants();
  while (st.status.suspended) sleep_seconds(1);
}

void set_min_checkpoint_period(RUNTIME_STATE& st, int seconds) {
  st.min_checkpoint_period = seconds;
  if (st.checkpoint_countdown < seconds) st.checkpoint_countdown = seconds;
}

int tarvo_checkpoint_due() { return checkpoint_due(runtime_state()); }
int tarvo_checkpoint_done() { return checkpoint_done(runtime_state()); }
void tarvo_begin_critical() { ++runtime_state().critical_depth; }
void tarvo_end_critical() { end_critical(runtime_state()); }
double tarvo_cpu_time() { return runtime_state().usage_sample; }
double tarvo_elapsed_time() { return runtime_state().unsuspended_ticks * kTickSeconds; }

int tarvo_fraction_done(double fraction) {
  runtime_state().fraction_done = fraction;
  return 0;
}

void tarvo_set_min_checkpoint_period(int seconds) {
  set_min_checkpoint_period(runtime_state(), seconds);
}
