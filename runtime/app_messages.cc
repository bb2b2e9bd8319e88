// Program-side messages and files. The timer thread announces what these
// leave pending, so most calls only set a flag.
#include "runtime/app_messages.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/client_messages.h"
#include "runtime/diagnostics.h"
#include "runtime/runtime_state.h"
#include "runtime/timer_tick.h"
#include "support/dir_reader.h"
#include "support/error_codes.h"
#include "support/logical_name.h"
#include "support/slot_file.h"
#include "support/text_helpers.h"

// Passes the program's status, trickles, upload requests, network wishes and display addresses
// towards the client through the shared runtime state. Status goes directly into a shared-memory
// slot and can fail with ERR_WRITE. Trickles, uploads and addresses are stored first, in a file or
// under data_mutex, and only then is a flag raised, so that the timer thread doesn't announce
// something half written. Status and address calls quietly do nothing in standalone mode.
int tarvo_report_status_full(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                             int other_pid, double bytes_sent, double bytes_received) {
  RUNTIME_STATE& st = runtime_state();
  if (st.standalone || !st.shmem) return 0;
  char msg[kSlotSize];
  format_report_status(msg, sizeof(msg), cpu_time, checkpoint_cpu_time, fraction_done, other_pid,
                       bytes_sent, bytes_received);
  return send_msg(&st.shmem->status_out, msg) ? 0 : ERR_WRITE;
}

int tarvo_report_status(double cpu_time, double checkpoint_cpu_time, double fraction_done) {
  return tarvo_report_status_full(cpu_time, checkpoint_cpu_time, fraction_done, 0, 0, 0);
}

void tarvo_set_network_bytes(double bytes_sent, double bytes_received) {
  RUNTIME_STATE& st = runtime_state();
  st.bytes_sent = bytes_sent;
  st.bytes_received = bytes_received;
}

int tarvo_send_trickle_up(const char* variety, const char* text) {
  RUNTIME_STATE& st = runtime_state();
  if (!st.options.use_trickle_up) return ERR_NO_OPTION;
  FILE* f = open_slot_stream(kTrickleUpFileName, false, kSlotFileMode, log_message);
  if (!f) return ERR_FOPEN;
  fprintf(f, "<variety>%s</variety>\n", variety ? variety : "");
  size_t n = text ? strlen(text) : 0;
  // With one item of n bytes, fwrite returns 1 only if the whole text was accepted, so a partial
  // write counts as a failure.
  size_t written = n ? fwrite(text, n, 1, f) : 0;
  fclose(f);
  if (written != 1) return ERR_WRITE;
  st.have_new_trickle_up = true;
  return 0;
}

bool tarvo_trickle_up_pending() {
  RUNTIME_STATE& st = runtime_state();
  if (st.standalone || !st.shmem) return false;
  // A trickle is pending in two stages: first while the flag waits for the timer thread, then
  // while the posted notice sits unread in its slot.
  if (st.have_new_trickle_up) return true;
  // The client reads trickle_up.xml when it takes the notice, so the file
  // is free again once the slot is empty.
  return st.trickle_up_notice_unread && slot_is_full(&st.shmem->trickle_up_out);
}

bool tarvo_receive_trickle_down(char* buf, size_t size) {
  RUNTIME_STATE& st = runtime_state();
  if (!st.options.use_trickle_down || !st.have_trickle_down) return false;
  DIR_READER dir(".");
  std::string name;
  while (dir.next(name)) {
    if (name.find("trickle_down") == std::string::npos) continue;
    // The flag stays set and the file stays in place, so the caller must remove or rename the file
    // once handled, or the next call can return it again. Only a scan that finds no match drops
    // the flag.
    bounded_copy(buf, name.c_str(), size);
    return true;
  }
  st.have_trickle_down = false;
  return false;
}

int tarvo_upload_file(const char* name) {
  char resolved[kPathSize];
  int rc = tarvo_resolve_logical_name(name, resolved, sizeof(resolved));
  if (rc) return rc;
  // The request file stays empty; its name alone, the prefix plus the logical name, says what to
  // upload. The resolved path serves only as a check that the name resolves.
  std::string path = std::string(kUploadRequestPrefix) + name;
  FILE* f = open_slot_stream(path.c_str(), false, kSlotFileMode, log_message);
  if (!f) return ERR_FOPEN;
  fclose(f);
  runtime_state().have_new_upload_file = true;
  return 0;
}

int tarvo_upload_status(const char* name) {
  RUNTIME_STATE& st = runtime_state();
  if (!name) return ERR_NULL;
  std::lock_guard<std::mutex> g(st.data_mutex);
  for (const UPLOAD_STATUS& u : st.upload_status) {
    if (u.name == name) return u.status;
  }
  return ERR_NOT_FOUND;
}

void tarvo_need_network() {
  RUNTIME_STATE& st = runtime_state();
  st.want_network = true;
  // Drops any earlier grant, so tarvo_network_poll returns 1 until the network is reported
  // available again; 0 means available.
  st.network_available = false;
}

int tarvo_network_poll() { return runtime_state().network_available ? 0 : 1; }

void tarvo_network_done() { runtime_state().want_network = false; }

void tarvo_set_web_graphics_url(const char* url) {
  RUNTIME_STATE& st = runtime_state();
  if (st.standalone || !url) return;
  {
    std::lock_guard<std::mutex> g(st.data_mutex);
    bounded_copy(st.web_graphics_url, url, sizeof(st.web_graphics_url));
  }
  st.web_graphics_url_pending = true;
}

void tarvo_set_remote_desktop_addr(const char* addr) {
  RUNTIME_STATE& st = runtime_state();
  if (st.standalone || !addr) return;
  {
    std::lock_guard<std::mutex> g(st.data_mutex);
    bounded_copy(st.remote_desktop_addr, addr, sizeof(st.remote_desktop_addr));
  }
  st.remote_desktop_addr_pending = true;
}

// There is room for one callback; a later registration replaces the earlier one.
void tarvo_register_timer_callback(void (*callback)()) { runtime_state().timer_callback = callback; }
