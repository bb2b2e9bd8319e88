// The system command runner: posix_spawn (fork and exec where the C library
// cannot close every other descriptor in the child), a pipe for standard
// output and standard error, an argument vector (never a shell), read to
// the end, reap. A fork copies the page tables of the whole wrapper and
// leaves copy-on-write faults behind for every command, once a second;
// posix_spawn does neither. Every call is restarted after a signal, because the
// runtime's interval timer interrupts the main thread ten times a second and
// a short read taken for the end would lose the result code at the end of
// the output. The pipe is never read blindly to its end: VBoxManage may
// hang, or exit and leave a service behind that still holds the pipe, and
// either would hold the whole program (and the client's requests) with it.
#include "vbox/command_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/clock.h"
#include "support/error_codes.h"
#include "vbox/child_environment.h"

namespace {

// Finds the program the way execvp would, but in the parent: a child of a
// threaded process may only make async-signal-safe calls before exec.
// Returns false with errno set when nothing executable is found.
bool find_program(const std::string& name, std::string& path) {
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  if (name.find('/') != std::string::npos) {
    path = name;
    return true;
  }
  const char* search = getenv("PATH");
  if (!search || !*search) search = "/usr/local/bin:/usr/bin:/bin";
  int first_error = ENOENT;
  const char* p = search;
  for (;;) {
    const char* colon = strchr(p, ':');
    std::string dir = colon ? std::string(p, colon - p) : std::string(p);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        return true;
      }
      first_error = EACCES;
    }
    if (!colon) break;
    p = colon + 1;
  }
  errno = first_error;
  return false;
}

void close_other_descriptors(int lowest, int highest) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, 0u) == 0) return;
#endif
  for (int fd = lowest; fd <= highest; ++fd) close(fd);
}

// Writes the whole buffer to fd, through interruptions; only
// async-signal-safe calls, for use in the child.
void write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// Every signal back to its default action and none blocked, so that the
// program starts as if from a clean shell whatever the runtime has done to
// its own signals (the interval timer's handler, an ignored SIGPIPE). Only
// async-signal-safe calls, for use in the child.
void reset_signals_in_child() {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // SIGKILL, SIGSTOP and the C library's own signals refuse; that is fine.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Starts the program by fork and exec. A second pipe reports a failed exec
// to the parent (it closes by itself when exec succeeds). 0 with pid set,
// or the errno of the failure, the child already reaped.
int fork_child(const std::string& path, char* const argv[], char* const envp[], int source,
               int sink, int highest_fd, pid_t& pid) {
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) return errno;

  pid = fork();
  if (pid < 0) {
    int e = errno;
    close(exec_pipe[0]);
    close(exec_pipe[1]);
    return e;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    setpgid(0, 0);
    reset_signals_in_child();
    int report = exec_pipe[1];
    // Keep the descriptors we still need clear of 0-2 and of each other.
    if (report <= 2) {
      int moved = fcntl(report, F_DUPFD_CLOEXEC, 3);
      if (moved >= 0) report = moved;
    }
    if (sink <= 2) {
      int moved = fcntl(sink, F_DUPFD_CLOEXEC, 3);
      if (moved >= 0) sink = moved;
    }
    if (source >= 0 && source <= 2) {
      int moved = fcntl(source, F_DUPFD_CLOEXEC, 3);
      if (moved >= 0) source = moved;
    }
    if (source >= 0) {
      dup2(source, 0);
    } else {
      close(0);
    }
    dup2(sink, 1);
    dup2(sink, 2);
    // dup2 clears close-on-exec on 0-2; the report pipe keeps it, and
    // every other descriptor goes before exec.
    int keep = report;
    if (keep > 3) {
      if (dup2(keep, 3) >= 0) {
        fcntl(3, F_SETFD, FD_CLOEXEC);
        keep = 3;
      }
    }
    close_other_descriptors(keep + 1, highest_fd);
    execve(path.c_str(), argv, envp);
    int e = errno;
    write_all(keep, &e, sizeof e);
    _exit(127);
  }

  // Also here, so the group exists before anything could signal it.
  setpgid(pid, pid);
  close(exec_pipe[1]);
  int exec_errno = 0;
  size_t got = 0;
  while (got < sizeof exec_errno) {
    ssize_t n = read(exec_pipe[0], reinterpret_cast<char*>(&exec_errno) + got,
                     sizeof exec_errno - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(exec_pipe[0]);
  if (got == sizeof exec_errno) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exec_errno ? exec_errno : ENOEXEC;
  }
  return 0;
}

#if defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 34)
#define CORVANE_SPAWN_CAN_CLOSE_THE_REST 1
#endif
#endif

#ifdef CORVANE_SPAWN_CAN_CLOSE_THE_REST
// Starts the program by posix_spawn: no copy of our page tables, and a
// failed exec comes back as the result (the C library reaps that child), so
// no report pipe and no wait for it. source and sink must not be 0-2. 0
// with pid set, or the errno of the failure.
int spawn_child(const std::string& path, char* const argv[], char* const envp[], int source,
                int sink, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  int r = posix_spawn_file_actions_init(&actions);
  if (r) return r;
  posix_spawnattr_t attr;
  r = posix_spawnattr_init(&attr);
  if (r) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  r = source >= 0 ? posix_spawn_file_actions_adddup2(&actions, source, 0)
                  : posix_spawn_file_actions_addclose(&actions, 0);
  if (!r) r = posix_spawn_file_actions_adddup2(&actions, sink, 1);
  if (!r) r = posix_spawn_file_actions_adddup2(&actions, sink, 2);
  // Descriptors opened without close-on-exec (by a library, or inherited
  // from the client) must not reach VirtualBox either.
  if (!r) r = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!r) r = posix_spawnattr_setsigmask(&attr, &none);
  if (!r) r = posix_spawnattr_setsigdefault(&attr, &all);
  if (!r) r = posix_spawnattr_setpgroup(&attr, 0);
  if (!r) {
    r = posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF |
                                                           POSIX_SPAWN_SETPGROUP));
  }
  if (!r) r = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return r;
}
#endif

// Moves a descriptor that landed on 0-2 (because ours were closed) above
// them, keeping close-on-exec; the descriptor in force.
int lift_above_standard_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fd;
  close(fd);
  return moved;
}

// A deadline that never comes.
struct NO_DEADLINE : COMMAND_DEADLINE {
  double end_time() override { return HUGE_VAL; }
};

// How long one wait for the pipe or the child lasts, in milliseconds: short
// enough that a deadline is seen promptly whatever the clock does.
constexpr int kWaitSliceMs = 20;

// Reads what the pipe holds now into output; true at its end.
bool read_available(int fd, std::string& output) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    if (n == 0) return true;
    output.append(buf, static_cast<size_t>(n));
  }
}

// Waits up to kWaitSliceMs for the pipe to have something (or end).
void wait_slice(int fd) {
  struct pollfd p;
  p.fd = fd;
  p.events = POLLIN;
  p.revents = 0;
  if (fd < 0) {
    poll(nullptr, 0, kWaitSliceMs);
    return;
  }
  poll(&p, 1, kWaitSliceMs);
}

// True once the child has been reaped; exit_status, when given, receives
// how it ended (see COMMAND_RUNNER::run).
bool reaped(pid_t pid, int* exit_status = nullptr) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid && exit_status) {
    if (WIFEXITED(status)) *exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) *exit_status = 128 + WTERMSIG(status);
  }
  return r == pid || (r < 0 && errno == ECHILD);
}

// Waits until the child is reaped or the clock passes until; true when reaped.
bool reap_by(pid_t pid, double until) {
  for (;;) {
    if (reaped(pid)) return true;
    if (monotonic_time() >= until) return false;
    poll(nullptr, 0, kWaitSliceMs);
  }
}

// Ends an overdue command with everything in its process group. A child
// that cannot even be killed (stuck in the kernel) is left unreaped rather
// than waited for.
void end_process_group(pid_t pid) {
  kill(-pid, SIGTERM);
  if (reap_by(pid, monotonic_time() + kCommandKillGraceSeconds)) {
    // What it started may still be there.
    kill(-pid, SIGKILL);
    return;
  }
  kill(-pid, SIGKILL);
  reap_by(pid, monotonic_time() + kCommandKillGraceSeconds);
}

// Reads the pipe while the child runs and reaps it; the command ends when
// the child exits, after which the pipe is read for kCommandDrainSeconds at
// most. False when the deadline passed first and the command was ended.
bool collect(pid_t pid, int fd, std::string& output, COMMAND_DEADLINE& deadline,
             int& exit_status) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  bool pipe_open = true;
  bool exited = false;
  double drain_until = 0;
  for (;;) {
    if (pipe_open && read_available(fd, output)) pipe_open = false;
    if (!exited && reaped(pid, &exit_status)) {
      exited = true;
      drain_until = monotonic_time() + kCommandDrainSeconds;
    }
    if (exited && (!pipe_open || monotonic_time() >= drain_until)) return true;
    if (!exited && monotonic_time() >= deadline.end_time()) {
      end_process_group(pid);
      if (pipe_open) read_available(fd, output);
      return false;
    }
    wait_slice(pipe_open ? fd : -1);
  }
}

struct SYSTEM_COMMAND_RUNNER : COMMAND_RUNNER {
  explicit SYSTEM_COMMAND_RUNNER(bool spawn) : use_spawn(spawn) {}

  int run(const std::vector<std::string>& arguments, std::string& output, int* start_errno,
          int* exit_status) override {
    NO_DEADLINE none;
    return run_bounded(arguments, output, start_errno, exit_status, none);
  }

  int run_bounded(const std::vector<std::string>& arguments, std::string& output,
                  int* start_errno, int* exit_status, COMMAND_DEADLINE& deadline) override {
    output.clear();
    int dummy_errno = 0;
    int* err = start_errno ? start_errno : &dummy_errno;
    *err = 0;
    int dummy_status = 0;
    int* status = exit_status ? exit_status : &dummy_status;
    *status = 0;
    if (arguments.empty()) {
      *err = EINVAL;
      return ERR_FOPEN;
    }
    std::string path;
    if (!find_program(arguments[0], path)) {
      *err = errno;
      return ERR_FOPEN;
    }
    // Everything the child needs is prepared here, before it exists.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(environ);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      *err = errno;
      return ERR_FOPEN;
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_t pid = -1;
    int failure = 0;
#ifdef CORVANE_SPAWN_CAN_CLOSE_THE_REST
    if (use_spawn) {
      out_pipe[1] = lift_above_standard_streams(out_pipe[1]);
      null_fd = lift_above_standard_streams(null_fd);
      failure = spawn_child(path, argv.data(), envp.data(), null_fd, out_pipe[1], pid);
    } else
#endif
    {
      // The fallback when the kernel cannot close a range in one call.
      int highest_fd = 65535;
      struct rlimit rl;
      if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
          rl.rlim_cur <= 65536) {
        highest_fd = static_cast<int>(rl.rlim_cur) - 1;
      }
      failure = fork_child(path, argv.data(), envp.data(), null_fd, out_pipe[1], highest_fd, pid);
    }
    close(out_pipe[1]);
    if (null_fd >= 0) close(null_fd);
    if (failure) {
      close(out_pipe[0]);
      *err = failure;
      return ERR_FOPEN;
    }

    bool timed_out = !collect(pid, out_pipe[0], output, deadline, *status);
    close(out_pipe[0]);
    return timed_out ? ERR_TIMEOUT : 0;
  }

  bool use_spawn;
};

SYSTEM_COMMAND_RUNNER the_system_runner(true);
SYSTEM_COMMAND_RUNNER the_forking_runner(false);
COMMAND_RUNNER* current_runner = &the_system_runner;

}  // namespace

COMMAND_RUNNER* system_command_runner() { return &the_system_runner; }

COMMAND_RUNNER* forking_command_runner() { return &the_forking_runner; }

COMMAND_RUNNER* set_command_runner(COMMAND_RUNNER* runner) {
  COMMAND_RUNNER* previous = current_runner;
  current_runner = runner ? runner : &the_system_runner;
  return previous;
}

COMMAND_RUNNER* command_runner() { return current_runner; }

namespace {
COMMAND_WATCH* current_watch = nullptr;
}  // namespace

COMMAND_WATCH* set_command_watch(COMMAND_WATCH* watch) {
  COMMAND_WATCH* previous = current_watch;
  current_watch = watch;
  return previous;
}

double command_cut_off() { return current_watch ? current_watch->cut_off() : 0; }

bool command_cut_off_passed() {
  double cut = command_cut_off();
  return cut > 0 && monotonic_time() >= cut;
}

bool pause_within_cut_off(double seconds) {
  if (!current_watch) {
    sleep_seconds(seconds);
    return true;
  }
  // Sums of steps are not exact: what is left below this is no pause.
  constexpr double kNothingLeft = 1e-6;
  double end = monotonic_time() + seconds;
  for (;;) {
    double now = monotonic_time();
    double cut = current_watch->cut_off();
    if (cut > 0 && now >= cut) return false;
    double until = cut > 0 && cut < end ? cut : end;
    double rest = until - now;
    if (rest <= kNothingLeft) return until == end;
    sleep_seconds(rest < kPauseLookSeconds ? rest : kPauseLookSeconds);
  }
}
