// Loading the runtime's init data. The record is large, so it lives in one
// static instance and never on the timer thread's small stack.
#include "runtime/init_data_access.h"

#include <cstdio>

#include "runtime/diagnostics.h"
#include "support/error_codes.h"
#include "support/file_open.h"

namespace {

APP_INIT_DATA& instance() {
  // Never destroyed: exit handlers may run while the timer thread lives.
  static APP_INIT_DATA* aid = new APP_INIT_DATA;
  return *aid;
}

void refresh_timer_copies(RUNTIME_STATE& st, const APP_INIT_DATA& aid) {
  st.client_pid = aid.client_pid;
  st.init_checkpoint_period = aid.checkpoint_period;
  st.fraction_done_start = aid.fraction_done_start;
  st.fraction_done_end = aid.fraction_done_end;
}

}  // namespace

int tarvo_load_init_data() {
  APP_INIT_DATA& aid = instance();
  aid.clear();
  aid.checkpoint_period = kUnreadCheckpointPeriod;
  int rc = 0;
  FILE* f = path_exists(kInitDataFileName) ? open_file_retrying(kInitDataFileName, "r") : nullptr;
  if (!f) {
    log_message("Can't open init data file - running in standalone mode\n");
    rc = ERR_FOPEN;
  } else {
    rc = parse_init_data_file(f, aid);
    fclose(f);
    if (rc) log_message("Can't parse init data file - running in standalone mode\n");
  }
  refresh_timer_copies(runtime_state(), aid);
  return rc;
}

int tarvo_copy_init_data(APP_INIT_DATA& dest) {
  dest = instance();
  return 0;
}

const APP_INIT_DATA& runtime_init_data() { return instance(); }

int runtime_load_init_data(RUNTIME_STATE& st, INIT_DATA_FACTS& facts) {
  int rc = tarvo_load_init_data();
  const APP_INIT_DATA& aid = instance();
  facts.shm_key = aid.shm_key;
  facts.client_pid = aid.client_pid;
  facts.wu_cpu_time = aid.wu_cpu_time;
  facts.checkpoint_period = aid.checkpoint_period;
  facts.fraction_done_start = aid.fraction_done_start;
  facts.fraction_done_end = aid.fraction_done_end;
  refresh_timer_copies(st, aid);
  return rc;
}
