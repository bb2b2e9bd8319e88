// The runtime port that forwards to the client runtime, and the two ending
// helpers every driver step uses.
#include "driver/runtime_port.h"

#include "runtime/app_messages.h"
#include "runtime/checkpoints.h"
#include "runtime/init_data_access.h"
#include "runtime/runtime_start.h"
#include "support/timestamp_prefix.h"

namespace {

// Passes the driver's runtime calls on to the client runtime and turns the end of a task into a
// STEP. The port has no fields: each method hands its arguments to one tarvo_ function, so the
// state lies in the runtime itself. Driver steps hold a RUNTIME_PORT reference, end the task
// through finish_task or restart_later, and pass the ENDED they get back up to their caller.
struct SYSTEM_RUNTIME_PORT : RUNTIME_PORT {
  int start_runtime(const RUNTIME_OPTIONS& options) override { return tarvo_start_runtime(options); }
  int copy_init_data(APP_INIT_DATA& dest) override { return tarvo_copy_init_data(dest); }
  int load_init_data() override { return tarvo_load_init_data(); }
  bool running_standalone() override { return tarvo_running_standalone(); }
  RUNTIME_STATUS& status() override { return tarvo_status(); }
  void finish(int status) override { tarvo_finish(status); }
  int temporary_exit(int delay, const char* reason, bool notice) override {
    return tarvo_temporary_exit(delay, reason, notice);
  }
  void exit(int status) override { tarvo_exit(status); }
  int report_status(double cpu_time, double checkpoint_cpu_time, double fraction_done) override {
    return tarvo_report_status(cpu_time, checkpoint_cpu_time, fraction_done);
  }
  int report_status_full(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                         int other_pid, double bytes_sent, double bytes_received) override {
    return tarvo_report_status_full(cpu_time, checkpoint_cpu_time, fraction_done, other_pid,
                                    bytes_sent, bytes_received);
  }
  int checkpoint_due() override { return tarvo_checkpoint_due(); }
  int checkpoint_done() override { return tarvo_checkpoint_done(); }
  int send_trickle_up(const char* variety, const char* text) override {
    return tarvo_send_trickle_up(variety, text);
  }
  bool trickle_up_pending() override { return tarvo_trickle_up_pending(); }
  void set_remote_desktop_addr(const char* addr) override { tarvo_set_remote_desktop_addr(addr); }
  void set_web_graphics_url(const char* url) override { tarvo_set_web_graphics_url(url); }
};

}  // namespace

RUNTIME_PORT& system_runtime_port() {
  // Built on the first call and kept until the process ends; callers share this one object and
  // must not delete it.
  static SYSTEM_RUNTIME_PORT port;
  return port;
}

STEP finish_task(RUNTIME_PORT& runtime, int status) {
  runtime.finish(status);
  // Reached with a port whose finish comes back, as the tests' does; the caller must then stop as
  // if the process had gone.
  return STEP::ENDED;
}

STEP restart_later(RUNTIME_PORT& runtime, const char* reason, bool notice) {
  int retval = runtime.temporary_exit(kRestartDelaySeconds, reason, notice);
  // Nonzero, such as -108, means that no restart was recorded, so the process has to end another
  // way.
  if (retval) {
    log_line("ERROR: can't record the restart request (%d); exiting unfinished.\n", retval);
    runtime.exit(0);
  }
  return STEP::ENDED;
}
