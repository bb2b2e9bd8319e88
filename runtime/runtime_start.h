// Runtime start-up and the three ways the program ends: finishing the task,
// exiting temporarily so the client restarts it later, and the plain exit
// both end in. Main thread only.
#ifndef CORVANE_RUNTIME_RUNTIME_START_H_
#define CORVANE_RUNTIME_RUNTIME_START_H_

#include "runtime/runtime_state.h"

constexpr const char* kLockFileName = "tarvo_lockfile";
constexpr const char* kTemporaryExitFileName = "tarvo_temporary_exit";
constexpr const char* kFinishCalledFileName = "tarvo_finish_called";
constexpr const char* kMmapFileName = "tarvo_mmap_file";
// Wait before the one retry of a busy lock, and the restart delay asked for
// when it stays busy.
constexpr int kLockRetrySeconds = 35;
constexpr int kLockBusyExitDelay = 600;
// Time the timer thread gets to post a last status before the exit.
constexpr double kFinishDelaySeconds = 2;
// How long an exit waits for the timer thread to end: polls of 1 ms.
constexpr long kTimerStopPollNanoseconds = 1000000;
constexpr int kTimerStopPolls = 1000;
// Stack of the timer thread. Sanitizers need much more for their own frames.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kTimerStackSize = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kTimerStackSize = 1024 * 1024;
#else
constexpr size_t kTimerStackSize = 32768;
#endif
#else
constexpr size_t kTimerStackSize = 32768;
#endif

// Sets up the runtime (tarvo_runtime_setup) and starts the timer thread, the
// SIGALRM handler and the 0.1 s interval timer, also after a set-up error.
// 0; the thread-creation error; -1 when the handler or the timer cannot be
// set; else the set-up's error.
int tarvo_start_runtime(const RUNTIME_OPTIONS& options);
// As tarvo_start_runtime with every option 1 except unused_option,
// fork_worker and manage_descendants.
int tarvo_start_with_defaults();
// Diagnostics, lock file, init data and shared memory, without the timer.
// 0 or the diagnostics set-up error, returned after all the other steps
// were taken. A lock that stays busy ends the process through
// tarvo_temporary_exit.
int tarvo_runtime_setup(const RUNTIME_OPTIONS& options);

bool tarvo_running_standalone();
// A snapshot of the client-request flags.
void tarvo_get_status(RUNTIME_STATUS& status);
// The live flags, for reading one at a time.
RUNTIME_STATUS& tarvo_status();

// Ends the task with a status: lets the timer post a last status (2 s),
// leaves tarvo_finish_called for status 0 in the main program, then exits.
[[noreturn]] void tarvo_finish(int status);
// Writes tarvo_temporary_exit (the delay, then the reason and "notice" when
// given) and exits with 0. Returns -108 only when the file cannot be made.
int tarvo_temporary_exit(int delay, const char* reason, bool notice);
// Releases the lock, ends the descendants when managed, flushes the streams
// and ends the process with the status.
[[noreturn]] void tarvo_exit(int status);

// The SIGALRM handler: samples CPU usage, carries out an exit the timer
// thread asked for (lock file released, then the process ends at once
// without exit handlers, as only signal-safe calls may be made there), and
// holds the main thread while suspended when the runtime acts on control
// messages itself.
void timer_signal_handler(int signal_number);

#endif  // CORVANE_RUNTIME_RUNTIME_START_H_
