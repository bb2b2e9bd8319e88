// The seam over the client runtime calls the driver makes: start-up, the
// status flags, status reports, checkpoints, trickle-ups, graphics texts and
// the three endings. The real port forwards to the runtime; tests use
// testlib/fake_runtime_port.h, which records an ending instead of exiting.
#ifndef CORVANE_DRIVER_RUNTIME_PORT_H_
#define CORVANE_DRIVER_RUNTIME_PORT_H_

#include "driver/driver_state.h"
#include "runtime/runtime_state.h"

struct APP_INIT_DATA;

struct RUNTIME_PORT {
  virtual ~RUNTIME_PORT() = default;

  virtual int start_runtime(const RUNTIME_OPTIONS& options) = 0;
  // Copies the runtime's init data record into dest.
  virtual int copy_init_data(APP_INIT_DATA& dest) = 0;
  // Re-reads init_data.xml into the runtime's record.
  virtual int load_init_data() = 0;
  virtual bool running_standalone() = 0;
  // The live client-request flags; the driver writes only reread_app_info.
  virtual RUNTIME_STATUS& status() = 0;

  // Endings. The real finish and exit never return; the real
  // temporary_exit returns only when it could not write its file (-108).
  virtual void finish(int status) = 0;
  virtual int temporary_exit(int delay, const char* reason, bool notice) = 0;
  virtual void exit(int status) = 0;

  // 0 when posted, -103 when the client has not emptied the slot yet.
  virtual int report_status(double cpu_time, double checkpoint_cpu_time, double fraction_done) = 0;
  virtual int report_status_full(double cpu_time, double checkpoint_cpu_time,
                                 double fraction_done, int other_pid, double bytes_sent,
                                 double bytes_received) = 0;
  // 1 when a checkpoint is due (a critical section is then open).
  virtual int checkpoint_due() = 0;
  // Closes the section; may end the process for a quit or abort that came
  // meanwhile.
  virtual int checkpoint_done() = 0;
  virtual int send_trickle_up(const char* variety, const char* text) = 0;
  // A trickle-up handed over earlier has not been taken by the client yet
  // (not announced, or its notice still in the slot), so sending another
  // now would overwrite trickle_up.xml before the client read it. Always
  // false standalone, where nobody reads it.
  virtual bool trickle_up_pending() = 0;
  virtual void set_remote_desktop_addr(const char* addr) = 0;
  virtual void set_web_graphics_url(const char* url) = 0;
};

// The port over the process's runtime.
RUNTIME_PORT& system_runtime_port();

// Ends the task with a status; ENDED (the real call does not return).
STEP finish_task(RUNTIME_PORT& runtime, int status);
// Asks the client to restart the task in a day. When the runtime cannot
// write its file the task cannot be rescheduled that way; the process then
// ends with status 0 without a finish record, which the client also treats
// as an unfinished task to run again. Always ENDED.
STEP restart_later(RUNTIME_PORT& runtime, const char* reason, bool notice);

#endif  // CORVANE_DRIVER_RUNTIME_PORT_H_
