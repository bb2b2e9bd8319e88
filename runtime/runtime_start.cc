// Start-up and shutdown. Exits always happen on the main thread; the timer
// thread only asks for them.
#include "runtime/runtime_start.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/diagnostics.h"
#include "runtime/init_data_access.h"
#include "runtime/shmem.h"
#include "runtime/timer_tick.h"
#include "support/clock.h"
#include "support/error_codes.h"
#include "support/process_control.h"
#include "support/process_table.h"
#include "support/slot_file.h"

namespace {

pthread_t timer_thread;

int attach_client_block(RUNTIME_STATE& st, int shm_key) {
  SHMEM_AREA* area = nullptr;
  int rc = shm_key != -1 ? attach_shmem(shm_key, &area) : attach_mmap_file(kMmapFileName, &area);
  if (rc) return rc;
  st.shmem = area;
  return 0;
}

}  // namespace

int tarvo_runtime_setup(const RUNTIME_OPTIONS& options) {
  RUNTIME_STATE& st = runtime_state();
  st.options = options;
  // A log that cannot be opened must not cost the lock, the init data,
  // the shared memory and the timer: without them the program would not
  // hear a quit or an abort, and a second instance could run in the slot.
  // The first error is still returned, at the end.
  int retval = 0;
  if (!diagnostics_is_set_up()) retval = tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags);
  st.status.no_heartbeat = 0;
  st.status.suspended = 0;
  st.status.quit_requested = 0;
  st.status.abort_requested = 0;
  st.status.request_time = 0;

  if (options.is_main_program) {
    int rc = st.slot_lock.lock(kLockFileName);
    if (rc) {
      log_message("Can't acquire lockfile (%d) - waiting %ds\n", rc, kLockRetrySeconds);
      sleep_seconds(kLockRetrySeconds);
      rc = st.slot_lock.lock(kLockFileName);
      if (rc) {
        log_message("Can't acquire lockfile (%d) - exiting\n", rc);
        tarvo_temporary_exit(kLockBusyExitDelay, "Waiting to acquire lock", false);
        // Without the file the client still restarts a task that exits
        // with 0; running on beside the lock holder is never right.
        tarvo_exit(0);
      }
    }
  }

  INIT_DATA_FACTS facts;
  if (runtime_load_init_data(st, facts) != 0) {
    st.standalone = true;
  } else if (st.standalone) {
    log_message("Standalone mode, so not using shared memory.\n");
  } else if (attach_client_block(st, facts.shm_key) != 0) {
    st.shmem = nullptr;
    log_message("Can't set up shared mem: %d. Will run in standalone mode.\n", -1);
    st.standalone = true;
  }

  st.initial_cpu_time = facts.wu_cpu_time;
  st.fraction_done = -1;
  st.checkpoint_countdown = checkpoint_period(st);
  st.last_cpu_time = facts.wu_cpu_time;
  st.checkpoint_cpu_time = facts.wu_cpu_time;
  if (st.standalone) st.options.watch_heartbeat = 0;
  st.heartbeat_deadline = st.tick_count + kHeartbeatTimeoutTicks;
  return retval;
}

int tarvo_start_runtime(const RUNTIME_OPTIONS& options) {
  // Set-up fails only for diagnostics (a log file that cannot be opened),
  // and has then done all the rest: the program still needs its timer.
  int setup_result = tarvo_runtime_setup(options);
  int rc = 0;
  RUNTIME_STATE& st = runtime_state();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kTimerStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  st.timer_stop = false;
  st.timer_running = true;
  rc = pthread_create(&timer_thread, &attr, timer_thread_main, &st);
  pthread_attr_destroy(&attr);
  if (rc) {
    st.timer_running = false;
    char prefix[kStringSize];
    fprintf(stderr, "%s start_timer_thread(): pthread_create(): %d", message_prefix(prefix, sizeof(prefix)), rc);
    return rc;
  }

  struct sigaction sa;
  sa.sa_handler = timer_signal_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGALRM, &sa, nullptr) != 0) {
    perror("tarvo start_timer_thread() sigaction");
    return -1;
  }
  struct itimerval it;
  it.it_value.tv_sec = 0;
  it.it_value.tv_usec = 100000;
  it.it_interval = it.it_value;
  if (setitimer(ITIMER_REAL, &it, nullptr) != 0) {
    perror("tarvo start_timer_thread() setitimer");
    return -1;
  }
  return setup_result;
}

int tarvo_start_with_defaults() {
  RUNTIME_OPTIONS o{};
  o.is_main_program = 1;
  o.watch_heartbeat = 1;
  o.use_trickle_up = 1;
  o.use_trickle_down = 1;
  o.read_control_msgs = 1;
  o.timer_status_reports = 1;
  o.act_on_control_msgs = 1;
  return tarvo_start_runtime(o);
}

bool tarvo_running_standalone() { return runtime_state().standalone; }
void tarvo_get_status(RUNTIME_STATUS& status) { status = runtime_state().status; }
RUNTIME_STATUS& tarvo_status() { return runtime_state().status; }

// The deferred exit, taken inside the SIGALRM handler. The main thread may
// have been stopped anywhere, even inside malloc or stdio, so only calls
// that are safe in a signal handler are made: the timer thread has already
// ended itself (and ended the descendants when they are managed), the lock
// file is closed and removed directly, and the process ends without exit
// handlers. Standard error is unbuffered; a program's buffered standard
// output is not flushed on this path.
static void exit_from_signal_handler(RUNTIME_STATE& st, int status) {
  st.finishing = true;
  st.timer_stop = true;
  if (st.options.is_main_program && st.slot_lock.locked) {
    close(st.slot_lock.fd);
    st.slot_lock.fd = -1;
    st.slot_lock.locked = false;
    unlink(kLockFileName);
  }
  diagnostics_finish();
  diagnostics_set_exit_status(status);
  _exit(status);
}

void timer_signal_handler(int) {
  int saved_errno = errno;
  RUNTIME_STATE& st = runtime_state();
  double cpu = 0;
  if (process_cpu_seconds(cpu) == 0) st.usage_sample = cpu;
  if (st.worker_exit_pending) exit_from_signal_handler(st, st.worker_exit_status);
  if (st.options.act_on_control_msgs) {
    // SIGALRM stays blocked while the handler sleeps here, so a quit, an
    // abort or the client's death that the timer thread turned into a
    // pending exit meanwhile is looked for on every second.
    while (st.status.suspended && st.critical_depth == 0 && !st.worker_exit_pending) {
      sleep_seconds(1);
    }
    if (st.worker_exit_pending) exit_from_signal_handler(st, st.worker_exit_status);
  }
  errno = saved_errno;
}

void tarvo_finish(int status) {
  RUNTIME_STATE& st = runtime_state();
  st.fraction_done = 1;
  log_message("called tarvo_finish(%d)\n", status);
  st.finish_requested = true;
  sleep_seconds(kFinishDelaySeconds);
  st.finishing = true;
  if (st.options.is_main_program && status == 0) {
    FILE* f = open_slot_stream(kFinishCalledFileName, false, kSlotFileMode, log_message);
    if (f) fclose(f);
  }
  tarvo_exit(status);
}

int tarvo_temporary_exit(int delay, const char* reason, bool notice) {
  std::string text = std::to_string(delay) + "\n";
  if (reason) {
    text += reason;
    text += "\n";
    if (notice) text += "notice\n";
  }
  // Replaced whole: the client never reads half of it, and a link left at
  // the name is never followed.
  if (replace_slot_file(kTemporaryExitFileName, text.data(), text.size(), kSlotFileMode, false,
                        log_message) != 0) {
    return ERR_FOPEN;
  }
  tarvo_exit(0);
}

// Asks the timer thread to end and waits a bounded time for it, so the exit
// handlers that follow never run beside it. A thread that does not answer
// in time is left to the process's end.
static void stop_timer_thread(RUNTIME_STATE& st) {
  st.finishing = true;
  st.timer_stop = true;
  struct timespec pause = {0, kTimerStopPollNanoseconds};
  for (int i = 0; i < kTimerStopPolls && st.timer_running; i++) nanosleep(&pause, nullptr);
}

void tarvo_exit(int status) {
  RUNTIME_STATE& st = runtime_state();
  stop_timer_thread(st);
  if (st.options.is_main_program && st.slot_lock.locked) {
    int rc = st.slot_lock.unlock(kLockFileName);
    if (rc) {
      log_message("Can't unlock lockfile (%d)\n", rc);
      perror("file unlock failed");
    }
  }
  if (st.options.manage_descendants) kill_descendants();
  diagnostics_finish();
  fflush(nullptr);
  diagnostics_set_exit_status(status);
  exit(status);
}
