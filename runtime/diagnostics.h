// Diagnostics: standard error (and on request standard output) redirected
// to files in the slot directory, the common prefix of runtime messages, trace
// lines, and the crash handler that turns a fatal signal into a report with a
// stack trace and a definite exit status.
#ifndef CORVANE_RUNTIME_DIAGNOSTICS_H_
#define CORVANE_RUNTIME_DIAGNOSTICS_H_

#include <cstddef>

#include "support/limits.h"

// Flag bits of diagnostics_setup. 0x1, 0x2 and 0x4 are accepted and ignored.
enum : int {
  DIAG_SAVE_STDERR = 0x0008,
  DIAG_SAVE_STDOUT = 0x0010,
  DIAG_STDERR_APPEND = 0x0020,
  DIAG_STDOUT_APPEND = 0x0040,
  DIAG_STDERR_OVERWRITE = 0x0080,
  DIAG_STDOUT_OVERWRITE = 0x0100,
  DIAG_TRACE_TO_STDERR = 0x0200,
  DIAG_TRACE_TO_STDOUT = 0x0400,
  DIAG_READ_INIT_DATA = 0x1000,
  DIAG_HOME_DIRECTORY = 0x2000,
};

// The flags the runtime's start-up passes to tarvo_setup_diagnostics.
constexpr int kRuntimeDiagnosticsFlags = 0x0227;
// Largest size a redirected file may reach before it is rotated.
constexpr double kDiagnosticsMaxFileSize = 2.0 * 1024 * 1024;
// The status a crash ends the process with until tarvo_exit records another.
constexpr int kCrashExitStatus = 193;
// Most return addresses a crash report lists.
constexpr int kMaxStackFrames = 64;
// Alternate signal stack of each thread, on which the crash handler runs
// (the stack walk and the symbol lookup need a few kilobytes; sanitizers
// need much more for their own frames).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kSignalStackSize = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kSignalStackSize = 1024 * 1024;
#else
constexpr size_t kSignalStackSize = 64 * 1024;
#endif
#else
constexpr size_t kSignalStackSize = 64 * 1024;
#endif

// Local "%H:%M:%S" time and the process id as "%s (%d):" in buf (always
// terminated). When a step fails buf holds that step's failure text, such as
// "strftime() failed". Returns buf. Safe on any thread.
char* message_prefix(char* buf, size_t size);
// The same for a given time, pid and time format; message_prefix uses the
// clock seam, getpid and "%H:%M:%S".
char* format_message_prefix(char* buf, size_t size, double when, int pid, const char* time_format);

// Writes the message prefix, one blank and the formatted message to
// standard error in one write, so lines of two threads do not mix.
void log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets up diagnostics once: 0; -178 when already set up or when append and
// overwrite are asked for one stream (the set-up flag stays set); -108 when
// a stream's file cannot be opened (the stream then stays where it was, or
// goes to /dev/null when the program was started without it, and the other
// steps are still taken); -179 when the crash handlers cannot be
// installed. The files are opened as slot files are (support/slot_file.h):
// never through a link, mode 0644. Main thread only.
int diagnostics_setup(int flags, const char* stdout_name, const char* stderr_name);
// diagnostics_setup with DIAG_READ_INIT_DATA added and "stdout"/"stderr".
int tarvo_setup_diagnostics(int flags);
// The same with "stdoutgfx"/"stderrgfx".
int tarvo_setup_graphics_diagnostics(int flags);

// Gives the calling thread an alternate signal stack of kSignalStackSize
// (kept when it has one at least that large), so that the crash handler
// can report a stack overflow on it. Set-up does it for its own thread;
// every other thread that may crash calls it first. 0 or ERR_SIGNAL_OP.
int diagnostics_thread_signal_stack();
// Frees the calling thread's stack from diagnostics_thread_signal_stack,
// before the thread ends.
void diagnostics_release_thread_signal_stack();

bool diagnostics_is_set_up();
// Clears the set-up flag (the process is ending).
void diagnostics_finish();
// The status a crash will end the process with.
void diagnostics_set_exit_status(int status);
int diagnostics_exit_status();
// The client aborted the program.
void diagnostics_mark_aborted();
bool diagnostics_aborted();

// "[<asctime>] TRACE: <message>\n" on each stream tracing goes to.
void diagnostics_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Rotates a redirected, appended file whose size (the file's own, so every
// byte written counts) is past its maximum: the file is renamed to its .old
// name and a new empty one takes its place; when it cannot be renamed it is
// emptied where it is. 0, or -108 when the new file cannot be made. The
// runtime's timer thread calls it once a second; safe beside writers on
// other threads.
int diagnostics_check_sizes();
// New maxima in bytes; 0 keeps a limit. Any thread.
void diagnostics_set_max_sizes(double stdout_max, double stderr_max);

// Values picked out of init_data.xml at set-up.
const char* diagnostics_client_dir();
const char* diagnostics_symstore();
bool diagnostics_use_proxy();
const char* diagnostics_proxy();
// Paths of the redirection files as set up ("stderr.txt", ...).
const char* diagnostics_stderr_path();
const char* diagnostics_stdout_path();

// The crash handler: reports the signal; for SIGHUP and SIGPIPE returns, for
// any other writes a stack trace and ends the process at once with the
// recorded exit status.
extern "C" void tarvo_catch_signal(int signal_number);

#endif  // CORVANE_RUNTIME_DIAGNOSTICS_H_
