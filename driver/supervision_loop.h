// The supervision loop: one pass about every second for the rest of the
// task. A pass polls the VM, acts on the client's requests, keeps the
// elapsed time, reports status, takes snapshots as checkpoints, sends
// trickle-ups and counts network traffic. The loop ends only by ending the
// task; every call to the outside goes through the runtime and VM ports
// and the clock seam, so a test can drive single passes with fakes.
#ifndef CORVANE_DRIVER_SUPERVISION_LOOP_H_
#define CORVANE_DRIVER_SUPERVISION_LOOP_H_

#include "driver/driver_state.h"

struct APP_INIT_DATA;
struct RUNTIME_PORT;
struct VM_PORT;

// Passes between two looks at the VM's CPU time and the trigger files.
constexpr int kSlowStepPasses = 10;
// Seconds of elapsed time between two status report blocks in the log.
constexpr double kStatusReportSeconds = 6000;
// A pass longer than this (or one the clock ran backwards through) adds no
// elapsed time.
constexpr double kLongestCountedPass = 60;
// Name of the file written at completion with enable_vorn_dataformat.
constexpr const char kOutputFileName[] = "output";

struct SUPERVISION_LOOP {
  SUPERVISION_LOOP(RUNTIME_PORT& runtime_port, VM_PORT& vm_port, APP_INIT_DATA& init_data,
                   DRIVER_STATE& driver_state)
      : runtime(runtime_port), vm(vm_port), aid(init_data), state(driver_state) {}

  // Runs passes until one ends the task.
  void run();
  // One pass, sleep and elapsed-time update included. ENDED when the task
  // ended in it.
  STEP pass();

  // The pieces of a pass, in order. Each returns ENDED when it ended the
  // task.
  STEP handle_requests();
  STEP handle_stopped_vm();
  STEP handle_suspension(bool client_suspended);
  STEP running_steps();
  void report_status_block();
  STEP checkpoint();
  void periodic_trickle_up();
  void preference_change();
  STEP completion();
  void network_suspension();
  void count_traffic();

  RUNTIME_PORT& runtime;
  VM_PORT& vm;
  APP_INIT_DATA& aid;
  DRIVER_STATE& state;

  int pass_count = 0;
  double last_status_report_time = 0;  // elapsed time
  double last_trickle_time = 0;        // elapsed time
  double completion_seen_time = 0;     // wall-clock time, 0 until seen
};

#endif  // CORVANE_DRIVER_SUPERVISION_LOOP_H_
