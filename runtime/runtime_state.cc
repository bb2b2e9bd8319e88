// The runtime's single state instance and its reset.
#include "runtime/runtime_state.h"

#include "support/whole_number.h"

RUNTIME_STATUS& RUNTIME_STATUS::operator=(const RUNTIME_STATUS& other) {
  if (this == &other) return *this;
  no_heartbeat.store(other.no_heartbeat.load());
  suspended.store(other.suspended.load());
  quit_requested.store(other.quit_requested.load());
  reread_app_info.store(other.reread_app_info.load());
  abort_requested.store(other.abort_requested.load());
  wss.store(other.wss.load());
  max_wss.store(other.max_wss.load());
  suspend_network.store(other.suspend_network.load());
  request_time.store(other.request_time.load());
  return *this;
}

// Copies from a fresh object, so the defaults in the struct are the only list of cleared values.
void RUNTIME_STATUS::clear() { *this = RUNTIME_STATUS(); }

RUNTIME_STATE& runtime_state() {
  static RUNTIME_STATE* state = new RUNTIME_STATE;
  return *state;
}

int checkpoint_period(const RUNTIME_STATE& st) {
  // The init data's period comes from the client's file.
  int from_init = whole_number(st.init_checkpoint_period.load());
  // The larger value wins: a minimum of 600 against 300 gives 600, and 60 against 300 gives 300.
  int period = st.min_checkpoint_period > from_init ? st.min_checkpoint_period.load() : from_init;
  return period ? period : kDefaultCheckpointPeriod;
}

// options and shmem are plain fields, so no timer thread may run during a reset. The block is
// forgotten, not detached; detach it first.
void reset_runtime_state(RUNTIME_STATE& s) {
  s.options = RUNTIME_OPTIONS{};
  s.status.clear();
  s.client_pid = 0;
  s.fraction_done_start = 0;
  s.fraction_done_end = 1;
  s.init_checkpoint_period = kDefaultCheckpointPeriod;
  s.shmem = nullptr;
  s.standalone = false;
  s.finish_requested = false;
  s.finishing = false;
  s.timer_running = false;
  s.timer_stop = false;
  s.worker_exit_pending = false;
  s.worker_exit_status = 0;
  s.tick_count = 0;
  s.unsuspended_ticks = 0;
  s.heartbeat_deadline = 0;
  s.critical_depth = 0;
  s.suspend_pending = false;
  s.checkpoint_countdown = 0;
  s.checkpoint_due = false;
  s.min_checkpoint_period = 0;
  s.initial_cpu_time = 0;
  s.last_cpu_time = 0;
  s.checkpoint_cpu_time = 0;
  s.usage_sample = 0;
  s.fraction_done = -1;
  s.bytes_sent = 0;
  s.bytes_received = 0;
  s.want_network = false;
  s.network_available = true;
  s.have_new_trickle_up = false;
  s.trickle_up_notice_unread = false;
  s.have_new_upload_file = false;
  s.have_trickle_down = true;
  s.timer_callback = nullptr;
  s.web_graphics_url_pending = false;
  s.remote_desktop_addr_pending = false;
  // Held to the end of the function, because the list and both texts span several bytes and have
  // no atomic of their own.
  std::lock_guard<std::mutex> g(s.data_mutex);
  s.upload_status.clear();
  s.web_graphics_url[0] = 0;
  s.remote_desktop_addr[0] = 0;
}
