// The timer thread's work: one tick every 0.1 s reads the client's slots,
// every tenth tick runs the once-a-second duties. timer_tick is a plain
// function over a state so tests can call it N times; the thread only sleeps
// and calls it.
#ifndef CORVANE_RUNTIME_TIMER_TICK_H_
#define CORVANE_RUNTIME_TIMER_TICK_H_

#include "runtime/runtime_state.h"

// Largest first line read from an upload status file, terminator included.
constexpr size_t kUploadStatusLineSize = kStringSize;
constexpr const char* kUploadStatusPrefix = "tarvo_ufs_";
constexpr const char* kUploadRequestPrefix = "tarvo_ufr_";

// One tick. Returns false when it asked the main thread to end the process
// (state.worker_exit_pending set); the timer thread then ends itself.
bool timer_tick(RUNTIME_STATE& state);

// The thread body: blocks SIGALRM, then sleeps kTickSeconds (clock seam)
// and ticks until a tick returns false or timer_stop is set; clears
// timer_running when it ends. arg is the RUNTIME_STATE.
void* timer_thread_main(void* arg);

// Reads heartbeat_in and applies what it says.
void handle_heartbeat(RUNTIME_STATE& state);
// True (with its message) when the client is gone: its process, checked
// every 10 s when the init data named one, or else 30 s without heartbeat.
bool client_dead(RUNTIME_STATE& state);
// Applies one control message under control_mutex. Returns false when it
// requested the deferred exit (quit or abort with act_on_control_msgs).
bool handle_control_message(RUNTIME_STATE& state, const char* text);
// Scans the current directory for upload status files and appends what
// they say to state.upload_status.
void handle_upload_status_files(RUNTIME_STATE& state);
// Posts the timer's status message on status_out (nothing standalone).
void tarvo_timer_status(RUNTIME_STATE& state, double cpu_time, double checkpoint_cpu_time);

// The task's CPU time: the last sample plus the init data's earlier time.
double task_cpu_time(const RUNTIME_STATE& state);

#endif  // CORVANE_RUNTIME_TIMER_TICK_H_
