// Checkpoint timing, critical sections and the program's time accounts. Main
// thread; the first argument-less forms act on the runtime's own state.
#ifndef CORVANE_RUNTIME_CHECKPOINTS_H_
#define CORVANE_RUNTIME_CHECKPOINTS_H_

#include "runtime/runtime_state.h"

// 1 when a checkpoint is due, and then a critical section is open; else 0.
int tarvo_checkpoint_due();
// Records the checkpoint's CPU time, restarts the countdown and closes the
// critical section; a quit or abort that arrived meanwhile ends the process
// here. Returns 0.
int tarvo_checkpoint_done();
void tarvo_begin_critical();
// Closes a critical section. At depth 0 a pending quit ends the process with
// 0, a pending abort with 194; with act_on_control_msgs a suspension that
// arrived inside the section is applied now (the call then blocks while the
// client keeps the program suspended).
void tarvo_end_critical();
// CPU seconds of this process at the last sample (no earlier runs).
double tarvo_cpu_time();
// Seconds counted while not suspended.
double tarvo_elapsed_time();
// Sets the fraction done; 0.
int tarvo_fraction_done(double fraction);
// Sets the program's minimum period and raises the countdown to it.
void tarvo_set_min_checkpoint_period(int seconds);

// The same on a given state.
int checkpoint_due(RUNTIME_STATE& state);
int checkpoint_done(RUNTIME_STATE& state);
void end_critical(RUNTIME_STATE& state);
void set_min_checkpoint_period(RUNTIME_STATE& state, int seconds);

#endif  // CORVANE_RUNTIME_CHECKPOINTS_H_
