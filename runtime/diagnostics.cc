// Redirection, prefixes, tracing and crash reports. The crash path uses only
// direct descriptor writes because the heap or stdio may be what broke.
#include "runtime/diagnostics.h"

#include <errno.h>
#include <fcntl.h>
#include <execinfo.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "support/clock.h"
#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/filesys.h"
#include "support/slot_file.h"
#include "support/text_helpers.h"
#include "support/xml_line.h"

namespace {

struct DIAGNOSTICS_STATE {
  bool set_up;
  int flags;
  char stderr_path[kPathSize];
  char stderr_old[kPathSize];
  char stdout_path[kPathSize];
  char stdout_old[kPathSize];
  // The streams were pointed at their files (the size checks apply only then).
  bool stderr_redirected;
  bool stdout_redirected;
  char client_dir[kPathSize];
  char symstore[kStringSize];
  bool use_proxy;
  char proxy[kStringSize];
};

DIAGNOSTICS_STATE diag;
// Set from any thread, read by the timer thread's size check.
std::atomic<double> stderr_max{kDiagnosticsMaxFileSize};
std::atomic<double> stdout_max{kDiagnosticsMaxFileSize};
// Read by the crash handler on whichever thread crashed.
std::atomic<int> crash_exit_status{kCrashExitStatus};
std::atomic<bool> aborted_mark{false};

const int kCrashSignals[] = {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE};

// The crash handlers run on the thread's alternate stack (SA_ONSTACK): a
// stack overflow leaves no room on the stack that overflowed.
int install_crash_handlers() {
  for (int sig : kCrashSignals) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) return ERR_SIGNAL_OP;
    if (current.sa_handler == SIG_IGN && !(current.sa_flags & SA_SIGINFO)) continue;
    current.sa_handler = tarvo_catch_signal;
    current.sa_flags &= ~SA_SIGINFO;
    current.sa_flags |= SA_ONSTACK;
    if (sigaction(sig, &current, nullptr) != 0) return ERR_SIGNAL_OP;
  }
  return 0;
}

// The alternate stack this module gave the calling thread, if any.
thread_local void* own_signal_stack = nullptr;

void read_init_data_values() {
  FILE* f = open_file_retrying("init_data.xml", "r");
  if (!f) return;
  char line[kStringSize];
  char host[kStringSize] = "";
  int port = 0;
  while (fgets(line, sizeof(line), f)) {
    if (strstr(line, "</app_init_data>")) break;
    if (parse_line_str(line, "<tarvo_dir>", diag.client_dir, sizeof(diag.client_dir))) continue;
    if (parse_line_str(line, "<symstore>", diag.symstore, sizeof(diag.symstore))) continue;
    if (strstr(line, "<use_http_proxy/>")) {
      diag.use_proxy = true;
      continue;
    }
    if (parse_line_str(line, "<http_server_name>", host, sizeof(host))) continue;
    const char* p = strstr(line, "<http_server_port>");
    if (p) {
      p += strlen("<http_server_port>");
      char* end = nullptr;
      errno = 0;
      long v = strtol(p, &end, 0);
      if (errno == 0 && end != p) port = static_cast<int>(v);
    }
  }
  fclose(f);
  if (diag.use_proxy) {
    int n = snprintf(diag.proxy, sizeof(diag.proxy), "%s:%d", host, port);
    // A longer host name is cut to fit; the text stays terminated.
    if (n >= static_cast<int>(sizeof(diag.proxy))) diag.proxy[sizeof(diag.proxy) - 1] = 0;
  }
}

struct STACK_WALK {
  void** frames;
  int room;
  int count;
};

_Unwind_Reason_Code note_frame(struct _Unwind_Context* context, void* arg) {
  STACK_WALK* walk = static_cast<STACK_WALK*>(arg);
  if (walk->count >= walk->room) return _URC_END_OF_STACK;
  uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  walk->frames[walk->count++] = reinterpret_cast<void*>(ip);
  return _URC_NO_REASON;
}

// The return addresses on the calling thread's stack, innermost first. The
// unwinder is the one the program carries for its exceptions; the C
// library's own stack walk would load a second, shared copy of it at the
// first call, which costs the start-up time and memory for nothing.
int walk_stack(void** frames, int room) {
  STACK_WALK walk = {frames, room, 0};
  _Unwind_Backtrace(note_frame, &walk);
  return walk.count;
}

void write_all(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void write_text(const char* text) { write_all(STDERR_FILENO, text, strlen(text)); }

// A line found while a stream is being moved, logged once the stream has
// reached its new file.
char pending_note[kStringSize];

void remember_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void remember_note(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(pending_note, sizeof(pending_note), format, ap);
  va_end(ap);
}

void log_pending_note() {
  if (!pending_note[0]) return;
  log_message("%s", pending_note);
  pending_note[0] = 0;
}

// Points descriptor target at path, appended to (and emptied first when
// truncate is set). The file is made as every slot file is: never through
// a link, mode 0644 whatever the umask. The descriptor is moved with one
// dup2, so a write from another thread lands in the old file or the new,
// and target is never left closed. False, with target unchanged, when the
// file cannot be opened.
bool point_at(int target, FILE* stream, const char* path, bool truncate) {
  int fd = open_slot_file(path, O_WRONLY | O_APPEND | (truncate ? O_TRUNC : 0), kSlotFileMode,
                          remember_note);
  if (fd < 0) return false;
  fflush(stream);
  if (fd != target) {
    if (dup2(fd, target) < 0) {
      close(fd);
      return false;
    }
    close(fd);
  } else {
    // The number was free and the file took it; the stream is inherited
    // like any standard stream.
    fcntl(target, F_SETFD, 0);
  }
  clearerr(stream);
  return true;
}

// Redirects one stream at set-up. When its file cannot be opened the
// stream stays where it was; a descriptor the program was started without
// is put on /dev/null, so the next file opened cannot take its number.
bool redirect(int target, FILE* stream, const char* path, bool truncate) {
  int saved = 0;
  bool ok = point_at(target, stream, path, truncate);
  if (!ok) {
    saved = errno;
    if (fcntl(target, F_GETFD) < 0) {
      int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0 && null_fd != target) {
        dup2(null_fd, target);
        close(null_fd);
      }
    }
  }
  log_pending_note();
  if (!ok) log_message("Can't open %s (errno %d) - the stream stays where it was\n", path, saved);
  return ok;
}

// Rotates a redirected file past its limit. The size is the file's own, as
// its descriptor sees it, so every byte counts, whoever wrote it. The file
// is renamed to its .old name (which replaces whatever sat there without
// writing through it) and a new, empty file takes its place. When the name
// cannot be moved the file is emptied where it is, so it never grows past
// its limit; when the new file cannot be made the stream stays on the old
// one, which the next check empties the same way.
int rotate_if_too_large(int target, FILE* stream, const char* path, const char* old_path,
                        double max) {
  struct stat st;
  if (fstat(target, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (static_cast<double>(st.st_size) <= max) return 0;
  fflush(stream);
  if (rename(path, old_path) != 0) {
    if (ftruncate(target, 0) != 0) return ERR_FOPEN;
    log_message("Can't move %s to %s - emptied it instead\n", path, old_path);
    return 0;
  }
  bool ok = point_at(target, stream, path, true);
  log_pending_note();
  return ok ? 0 : ERR_FOPEN;
}

}  // namespace

char* format_message_prefix(char* buf, size_t size, double when, int pid, const char* time_format) {
  if (size == 0) return buf;
  time_t t = static_cast<time_t>(when);
  if (when < 0) {
    bounded_copy(buf, "time() failed", size);
    return buf;
  }
  struct tm tm_buf;
  if (!localtime_r(&t, &tm_buf)) {
    bounded_copy(buf, "localtime() failed", size);
    return buf;
  }
  char time_text[kStringSize];
  // The format is ours (a test passes one that cannot fit), never outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  size_t formatted = strftime(time_text, sizeof(time_text) - 1, time_format, &tm_buf);
#pragma GCC diagnostic pop
  if (formatted == 0) {
    bounded_copy(buf, "strftime() failed", size);
    return buf;
  }
  if (snprintf(buf, size, "%s (%d):", time_text, pid) < 0) {
    bounded_copy(buf, "sprintf() failed", size);
    return buf;
  }
  buf[size - 1] = 0;
  return buf;
}

char* message_prefix(char* buf, size_t size) {
  return format_message_prefix(buf, size, wall_time(), static_cast<int>(getpid()), "%H:%M:%S");
}

void log_message(const char* format, ...) {
  char line[kPathSize];
  char prefix[kStringSize];
  int n = snprintf(line, sizeof(line), "%s ", message_prefix(prefix, sizeof(prefix)));
  if (n < 0) return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(line + n, sizeof(line) - static_cast<size_t>(n), format, ap);
  va_end(ap);
  fputs(line, stderr);
}

int diagnostics_setup(int flags, const char* stdout_name, const char* stderr_name) {
  if (diag.set_up) return ERR_INVALID_PARAM;
  diag.set_up = true;
  diag.flags = flags;
  diag.stderr_path[0] = diag.stderr_old[0] = diag.stdout_path[0] = diag.stdout_old[0] = 0;
  diag.client_dir[0] = diag.symstore[0] = diag.proxy[0] = 0;
  diag.use_proxy = false;
  if ((flags & DIAG_STDERR_APPEND) && (flags & DIAG_STDERR_OVERWRITE)) return ERR_INVALID_PARAM;
  if ((flags & DIAG_STDOUT_APPEND) && (flags & DIAG_STDOUT_OVERWRITE)) return ERR_INVALID_PARAM;

  if (flags & DIAG_HOME_DIRECTORY) {
    const char* home = getenv("HOME");
    char dir[kPathSize];
    snprintf(dir, sizeof(dir), "%s/.TARVO", home ? home : "");
    if (!is_directory(dir)) make_directory(dir);
    snprintf(diag.stderr_path, kPathSize, "%.2000s/%.1000s.txt", dir, stderr_name);
    snprintf(diag.stderr_old, kPathSize, "%.2000s/%.1000s.old", dir, stderr_name);
    snprintf(diag.stdout_path, kPathSize, "%.2000s/%.1000s.txt", dir, stdout_name);
    snprintf(diag.stdout_old, kPathSize, "%.2000s/%.1000s.old", dir, stdout_name);
  } else {
    snprintf(diag.stderr_path, kPathSize, "%.3000s.txt", stderr_name);
    snprintf(diag.stderr_old, kPathSize, "%.3000s.old", stderr_name);
    snprintf(diag.stdout_path, kPathSize, "%.3000s.txt", stdout_name);
    snprintf(diag.stdout_old, kPathSize, "%.3000s.old", stdout_name);
  }
  if (flags & DIAG_SAVE_STDERR) copy_file(diag.stderr_path, diag.stderr_old);
  if (flags & DIAG_SAVE_STDOUT) copy_file(diag.stdout_path, diag.stdout_old);

  // A stream that cannot be redirected is reported, and set-up goes on:
  // the crash handlers and the values below matter all the same.
  int retval = 0;
  diag.stderr_redirected = diag.stdout_redirected = false;
  if (flags & (DIAG_STDERR_APPEND | DIAG_STDERR_OVERWRITE)) {
    diag.stderr_redirected =
        redirect(STDERR_FILENO, stderr, diag.stderr_path, (flags & DIAG_STDERR_OVERWRITE) != 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    if (!diag.stderr_redirected) retval = ERR_FOPEN;
  }
  if (flags & (DIAG_STDOUT_APPEND | DIAG_STDOUT_OVERWRITE)) {
    diag.stdout_redirected =
        redirect(STDOUT_FILENO, stdout, diag.stdout_path, (flags & DIAG_STDOUT_OVERWRITE) != 0);
    if (!diag.stdout_redirected) retval = ERR_FOPEN;
  }
  // The first stack walk loads the unwinder, which allocates; do it now so
  // the crash handler itself never has to.
  void* frame[1];
  walk_stack(frame, 1);
  if ((diagnostics_thread_signal_stack() != 0 || install_crash_handlers() != 0) && !retval) {
    retval = ERR_SIGNAL_OP;
  }
  if (flags & DIAG_READ_INIT_DATA) read_init_data_values();
  return retval;
}

int tarvo_setup_diagnostics(int flags) {
  return diagnostics_setup(flags | DIAG_READ_INIT_DATA, "stdout", "stderr");
}

int tarvo_setup_graphics_diagnostics(int flags) {
  return diagnostics_setup(flags | DIAG_READ_INIT_DATA, "stdoutgfx", "stderrgfx");
}

int diagnostics_thread_signal_stack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0) return ERR_SIGNAL_OP;
  // One the thread already has (a sanitizer's, or ours) is kept when it is
  // large enough.
  if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kSignalStackSize) return 0;
  void* memory = malloc(kSignalStackSize);
  if (!memory) return ERR_SIGNAL_OP;
  stack_t alt = {};
  alt.ss_sp = memory;
  alt.ss_size = kSignalStackSize;
  if (sigaltstack(&alt, nullptr) != 0) {
    free(memory);
    return ERR_SIGNAL_OP;
  }
  free(own_signal_stack);
  own_signal_stack = memory;
  return 0;
}

void diagnostics_release_thread_signal_stack() {
  if (!own_signal_stack) return;
  stack_t off = {};
  off.ss_flags = SS_DISABLE;
  if (sigaltstack(&off, nullptr) != 0) return;  // still in use: kept
  free(own_signal_stack);
  own_signal_stack = nullptr;
}

bool diagnostics_is_set_up() { return diag.set_up; }
void diagnostics_finish() { diag.set_up = false; }
void diagnostics_set_exit_status(int status) { crash_exit_status.store(status); }
int diagnostics_exit_status() { return crash_exit_status.load(); }
void diagnostics_mark_aborted() { aborted_mark.store(true); }
bool diagnostics_aborted() { return aborted_mark.load(); }

void diagnostics_trace(const char* format, ...) {
  if (!(diag.flags & (DIAG_TRACE_TO_STDERR | DIAG_TRACE_TO_STDOUT))) return;
  char message[kPathSize];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof(message), format, ap);
  va_end(ap);
  time_t now = static_cast<time_t>(wall_time());
  char when[64] = "";
  struct tm tm_buf;
  char asc[64];
  if (localtime_r(&now, &tm_buf) && asctime_r(&tm_buf, asc)) {
    bounded_copy(when, asc, sizeof(when));
    size_t n = strlen(when);
    while (n > 0 && (when[n - 1] == '\n' || when[n - 1] == '\r')) when[--n] = 0;
  }
  if (diag.flags & DIAG_TRACE_TO_STDERR) fprintf(stderr, "[%s] TRACE: %s\n", when, message);
  if (diag.flags & DIAG_TRACE_TO_STDOUT) fprintf(stdout, "[%s] TRACE: %s\n", when, message);
}

int diagnostics_check_sizes() {
  int retval = 0;
  if ((diag.flags & DIAG_STDERR_APPEND) && diag.stderr_redirected) {
    retval = rotate_if_too_large(STDERR_FILENO, stderr, diag.stderr_path, diag.stderr_old,
                                 stderr_max.load());
  }
  if ((diag.flags & DIAG_STDOUT_APPEND) && diag.stdout_redirected) {
    int rc = rotate_if_too_large(STDOUT_FILENO, stdout, diag.stdout_path, diag.stdout_old,
                                 stdout_max.load());
    if (!retval) retval = rc;
  }
  return retval;
}

void diagnostics_set_max_sizes(double stdout_limit, double stderr_limit) {
  if (stdout_limit) stdout_max.store(stdout_limit);
  if (stderr_limit) stderr_max.store(stderr_limit);
}

const char* diagnostics_client_dir() { return diag.client_dir; }
const char* diagnostics_symstore() { return diag.symstore; }
bool diagnostics_use_proxy() { return diag.use_proxy; }
const char* diagnostics_proxy() { return diag.proxy; }
const char* diagnostics_stderr_path() { return diag.stderr_path; }
const char* diagnostics_stdout_path() { return diag.stdout_path; }

extern "C" void tarvo_catch_signal(int signal_number) {
  switch (signal_number) {
    case SIGHUP: write_text("SIGHUP: terminal line hangup\n"); break;
    case SIGINT: write_text("SIGINT: interrupt program\n"); break;
    case SIGILL: write_text("SIGILL: illegal instruction\n"); break;
    case SIGABRT: write_text("SIGABRT: abort called\n"); break;
    case SIGBUS: write_text("SIGBUS: bus error\n"); break;
    case SIGSEGV: write_text("SIGSEGV: segmentation violation\n"); break;
    case SIGPIPE: write_text("SIGPIPE: write on a pipe with no reader\n"); break;
    case SIGSYS: write_text("SIGSYS: system call given invalid argument\n"); break;
    default: {
      char line[64];
      int n = snprintf(line, sizeof(line), "unknown signal %d\n", signal_number);
      if (n > 0) write_all(STDERR_FILENO, line, static_cast<size_t>(n));
    }
  }
  if (signal_number == SIGHUP || signal_number == SIGPIPE) return;
  void* frames[kMaxStackFrames];
  int count = walk_stack(frames, kMaxStackFrames);
  char head[64];
  int n = snprintf(head, sizeof(head), "Stack trace (%d frames):\n", count);
  if (n > 0) write_all(STDERR_FILENO, head, static_cast<size_t>(n));
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  write_text("\nExiting...\n");
  _exit(crash_exit_status.load());
}
