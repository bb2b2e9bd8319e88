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
  // Loop steps 1 to 19, one pass: the poll, the pieces below in order, the
  // pending traffic report, the sleep for the rest of the second and the
  // elapsed-time update. ENDED when the task ended in it.
  STEP pass();

  // The pieces of a pass, in order. Each returns ENDED when it ended the
  // task.

  // Loop steps 2 and 3: a quit or a lost client powers the VM off for a
  // restart later; an abort removes it and finishes with 194.
  STEP obey_quit_or_abort();
  // Loop steps 4 and 5: a VM that is no longer online, or a guest out of
  // memory, ends the task.
  STEP end_task_if_vm_stopped_or_out_of_memory();
  // Loop steps 6 and 7: pauses the VM while the client suspends the task and
  // resumes it after; a session-lock refusal ends the task for a restart.
  STEP pause_or_resume_vm(bool client_suspended);
  // Loop steps 8 to 14, run only while the client does not suspend the task:
  // CPU time and trigger files, fraction done and status, then the pieces
  // below in order.
  STEP run_unsuspended_steps();
  // Loop step 10: the status report lines every 6000 s of elapsed time.
  void log_status_report_block();
  // Loop step 11: a snapshot as checkpoint when both the job's interval and
  // the runtime's period have passed; a failed one ends the task.
  STEP take_snapshot_when_due();
  // Saves the checkpoint file for the snapshot just taken, trying a second
  // time when the first save fails; 0 or the save's code.
  int save_checkpoint();
  // Loop step 12: the "cpu_time" trickle-up every trickle_period seconds.
  void send_periodic_trickle_up();
  // Loop step 13: on reread_app_info, reloads the init data and applies
  // the throttles.
  void reread_preferences_and_apply_throttles();
  // Loop step 14: past job_duration, removes the VM, writes "output" when
  // asked to and finishes with 0.
  STEP finish_when_job_duration_passed();
  // Loop step 15: follows the client's network suspension, both ways.
  void switch_network_access();
  // Loop step 16: the VM's byte counters every 600th qualifying pass.
  void count_network_traffic();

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
