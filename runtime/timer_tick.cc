// Timer tick. The thread never ends the process: exits are requested from
// the main thread through worker_exit_pending, which the SIGALRM handler
// acts on.
#include "runtime/timer_tick.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/client_messages.h"
#include "runtime/diagnostics.h"
#include "support/clock.h"
#include "support/dir_reader.h"
#include "support/file_open.h"
#include "support/process_control.h"
#include "support/process_table.h"
#include "support/text_helpers.h"

namespace {

// The first request's time, set before its flag so that a reader who sees
// the flag finds the time.
void note_request_time(RUNTIME_STATUS& status) {
  if (status.request_time.load() == 0) status.request_time.store(monotonic_time());
}

void request_deferred_exit(RUNTIME_STATE& st, int status) {
  // Done here, on an ordinary thread: the exit itself happens inside a
  // signal handler, where walking the process table is not safe.
  if (st.options.manage_descendants) kill_descendants();
  st.worker_exit_status = status;
  st.worker_exit_pending = true;
}

bool send_graphics(RUNTIME_STATE& st, std::atomic<bool>& pending, const char* format_name,
                   const char* text) {
  if (!pending || slot_is_full(&st.shmem->graphics_out)) return false;
  char msg[kMsgTextSize];
  snprintf(msg, sizeof(msg), "<%s>%s</%s>", format_name, text, format_name);
  if (send_msg(&st.shmem->graphics_out, msg)) pending = false;
  return true;
}

void announce_graphics(RUNTIME_STATE& st) {
  char url[kGraphicsTextSize];
  char addr[kGraphicsTextSize];
  {
    std::lock_guard<std::mutex> g(st.data_mutex);
    bounded_copy(url, st.web_graphics_url, sizeof(url));
    bounded_copy(addr, st.remote_desktop_addr, sizeof(addr));
  }
  send_graphics(st, st.web_graphics_url_pending, "web_graphics_url", url);
  send_graphics(st, st.remote_desktop_addr_pending, "remote_desktop_addr", addr);
}

void announce_trickle_up(RUNTIME_STATE& st) {
  char notice[kMsgTextSize];
  bool trickle_up = st.have_new_trickle_up;
  bool upload = st.have_new_upload_file;
  format_trickle_up_notice(notice, sizeof(notice), trickle_up, upload);
  if (!notice[0]) return;
  // Marked before the notice is posted, so that a look in between still
  // sees the trickle-up as pending.
  if (trickle_up) st.trickle_up_notice_unread = true;
  if (send_msg(&st.shmem->trickle_up_out, notice)) {
    // Only what the notice announced: a flag raised since waits for the
    // next notice.
    if (trickle_up) st.have_new_trickle_up = false;
    if (upload) st.have_new_upload_file = false;
    st.trickle_up_notice_unread = trickle_up;
  }
}

}  // namespace

double task_cpu_time(const RUNTIME_STATE& st) { return st.usage_sample + st.initial_cpu_time; }

void tarvo_timer_status(RUNTIME_STATE& st, double cpu_time, double checkpoint_cpu_time) {
  if (st.standalone || !st.shmem) return;
  double fraction = st.fraction_done;
  if (fraction >= 0) {
    double start = st.fraction_done_start;
    fraction = start + fraction * (st.fraction_done_end - start);
  }
  char msg[kSlotSize];
  format_timer_status(msg, sizeof(msg), cpu_time, checkpoint_cpu_time, st.want_network, fraction,
                      st.bytes_sent, st.bytes_received);
  send_msg(&st.shmem->status_out, msg);
}

void handle_heartbeat(RUNTIME_STATE& st) {
  char buf[kMsgTextSize];
  if (!get_msg(&st.shmem->heartbeat_in, buf)) return;
  HEARTBEAT_MSG msg;
  parse_heartbeat_msg(buf, msg);
  // Every heartbeat must repeat the suspension for it to last.
  st.status.suspend_network = 0;
  if (msg.heartbeat) st.heartbeat_deadline = st.tick_count + kHeartbeatTimeoutTicks;
  if (msg.have_wss) st.status.wss = msg.wss;
  if (msg.have_max_wss) st.status.max_wss = msg.max_wss;
  if (msg.have_suspend_network) st.status.suspend_network = msg.suspend_network ? 1 : 0;
}

bool client_dead(RUNTIME_STATE& st) {
  // 0 or less names no process (kill would address a process group, or
  // every process): such an id is no id, and heartbeats decide.
  int pid = st.client_pid;
  if (pid > 0) {
    if (st.tick_count % kClientPidCheckTicks == 0 && !process_alive(pid)) {
      log_message("TARVO client no longer exists - exiting\n");
      return true;
    }
    return false;
  }
  if (st.tick_count > st.heartbeat_deadline) {
    log_message("No heartbeat from client for 30 sec - exiting\n");
    return true;
  }
  return false;
}

bool handle_control_message(RUNTIME_STATE& st, const char* text) {
  CONTROL_MSG msg;
  parse_control_msg(text, msg);
  const bool act = st.options.act_on_control_msgs != 0;
  std::unique_lock<std::mutex> hold(st.control_mutex);
  if (msg.suspend) {
    if (!act) {
      st.status.suspended = 1;
    } else if (st.critical_depth > 0) {
      st.suspend_pending = true;
    } else {
      st.status.suspended = 1;
      st.suspend_pending = false;
      if (st.options.manage_descendants) suspend_descendants();
    }
  }
  if (msg.resume) {
    if (act) {
      if (st.status.suspended) {
        if (st.options.manage_descendants) resume_descendants();
      } else {
        st.suspend_pending = false;
      }
    }
    st.status.suspended = 0;
  }
  // A quit or abort, once received, is looked at again with every later
  // control message, so one that arrived in a critical section still ends
  // the process once the section is closed.
  if (st.status.quit_requested || msg.quit) {
    note_request_time(st.status);
    st.status.quit_requested = 1;
    if (act && st.critical_depth == 0) {
      hold.unlock();
      request_deferred_exit(st, 0);
      return false;
    }
  }
  if (st.status.abort_requested || msg.abort) {
    note_request_time(st.status);
    st.status.abort_requested = 1;
    if (act && st.critical_depth == 0) {
      diagnostics_mark_aborted();
      hold.unlock();
      request_deferred_exit(st, 194);
      return false;
    }
  }
  if (msg.reread_app_info) st.status.reread_app_info = 1;
  if (msg.network_available) st.network_available = true;
  return true;
}

void handle_upload_status_files(RUNTIME_STATE& st) {
  DIR_READER dir(".");
  std::string name;
  const size_t prefix_len = strlen(kUploadStatusPrefix);
  while (dir.next(name)) {
    if (name.compare(0, prefix_len, kUploadStatusPrefix) != 0) continue;
    char logical[kStringSize];
    bounded_copy(logical, name.c_str() + prefix_len, sizeof(logical));
    FILE* f = open_file_retrying(name.c_str(), "r");
    if (!f) {
      log_message("handle_file_upload_status: can't open %s\n", name.c_str());
      continue;
    }
    char line[kUploadStatusLineSize];
    bool got = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    int status = 0;
    if (got && parse_upload_status_line(line, status)) {
      std::lock_guard<std::mutex> g(st.data_mutex);
      st.upload_status.push_back(UPLOAD_STATUS{logical, status});
    } else {
      log_message("handle_upload_file_status: can't parse %s\n", got ? line : name.c_str());
    }
  }
}

bool timer_tick(RUNTIME_STATE& st) {
  if (st.finishing) return true;
  if (st.finish_requested) {
    if (st.options.timer_status_reports) {
      double cpu = task_cpu_time(st);
      st.last_cpu_time = cpu;
      tarvo_timer_status(st, cpu, st.checkpoint_cpu_time);
    }
    st.finishing = true;
    return true;
  }
  int tick = ++st.tick_count;
  if (!st.status.suspended) ++st.unsuspended_ticks;

  if (st.shmem) {
    if (st.options.watch_heartbeat) handle_heartbeat(st);
    char buf[kMsgTextSize];
    if (st.options.use_trickle_down && get_msg(&st.shmem->trickle_down_in, buf)) {
      TRICKLE_DOWN_MSG msg;
      parse_trickle_down_msg(buf, msg);
      if (msg.have_trickle_down) st.have_trickle_down = true;
      if (msg.upload_file_status) handle_upload_status_files(st);
    }
    if (st.options.read_control_msgs && get_msg(&st.shmem->control_in, buf)) {
      if (!handle_control_message(st, buf)) return false;
    }
  }

  if (tick % kTicksPerSecond != 0) return true;

  // However fast anything writes to it, the log is bounded within a second.
  diagnostics_check_sizes();

  if (!st.checkpoint_due) {
    if (--st.checkpoint_countdown <= 0) st.checkpoint_due = true;
  }
  // A verdict, once given, is not given again every second while the
  // program winds down. With the runtime acting on requests, a critical
  // section postpones it (the exit would cut the section in half). A
  // program that acts on the flags itself must hear of it at once: it may
  // be inside a long snapshot, and the flag is how it learns to cut that
  // short.
  bool may_judge = st.critical_depth == 0 || !st.options.act_on_control_msgs;
  if (may_judge && st.options.watch_heartbeat && !st.status.no_heartbeat && client_dead(st)) {
    log_message("timer handler: client dead, exiting\n");
    if (st.options.act_on_control_msgs) {
      request_deferred_exit(st, 0);
      return false;
    }
    note_request_time(st.status);
    st.status.no_heartbeat = 1;
  }
  if (st.options.timer_status_reports && !st.status.suspended) {
    double cpu = task_cpu_time(st);
    st.last_cpu_time = cpu;
    tarvo_timer_status(st, cpu, st.checkpoint_cpu_time);
  }
  if (st.options.use_trickle_up && !st.standalone && st.shmem) announce_trickle_up(st);
  if (void (*callback)() = st.timer_callback.load()) callback();
  if (st.shmem) announce_graphics(st);
  return true;
}

void* timer_thread_main(void* arg) {
  RUNTIME_STATE& st = *static_cast<RUNTIME_STATE*>(arg);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  // A stack overflow on this thread's small stack is reported like any
  // other crash.
  diagnostics_thread_signal_stack();
  for (;;) {
    sleep_seconds(kTickSeconds);
    if (st.timer_stop || !timer_tick(st)) break;
  }
  diagnostics_release_thread_signal_stack();
  st.timer_running = false;
  return nullptr;
}
