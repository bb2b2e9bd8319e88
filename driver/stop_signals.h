// Stop signals. A service manager that stops the client sends SIGTERM (a
// terminal SIGINT); ending at once would leave the VM running until the
// task happens to start again. The handlers only record the signal; the
// main thread acts on it as on the client's quit, through the same bounded
// path (driver/requests.h). SIGHUP is reported and otherwise ignored.
#ifndef CORVANE_DRIVER_STOP_SIGNALS_H_
#define CORVANE_DRIVER_STOP_SIGNALS_H_

// Installs the handlers: SIGTERM and SIGINT are recorded, SIGHUP goes to the
// crash handler, which reports it and returns. 0, or -179 when a handler
// cannot be installed. Main thread, before anything runs VBoxManage.
int install_stop_signal_handlers();

// The first stop signal received (SIGTERM or SIGINT), 0 while there is none.
// Safe to call from any thread.
int stop_signal_received();

// When the first stop signal came (support/clock.h's monotonic time), 0
// when none came or the time could not be read in the handler (a test's
// clock was installed).
double stop_signal_time();

// Its name for the log: "SIGTERM", "SIGINT".
const char* stop_signal_name(int signal_number);

// Forgets a recorded signal. For tests.
void clear_stop_signal();

#endif  // CORVANE_DRIVER_STOP_SIGNALS_H_
