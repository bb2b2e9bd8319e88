// The system command runner: fork, a pipe for standard output and standard
// error, exec with an argument vector (never a shell), read to the end,
// reap. Every blocking call is restarted after a signal, because the
// runtime's interval timer interrupts the main thread ten times a second and
// a short read taken for the end would lose the result code at the end of
// the output.
#include "vbox/command_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"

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

struct SYSTEM_COMMAND_RUNNER : COMMAND_RUNNER {
  int run(const std::vector<std::string>& arguments, std::string& output,
          int* start_errno) override {
    output.clear();
    int dummy_errno = 0;
    int* err = start_errno ? start_errno : &dummy_errno;
    *err = 0;
    if (arguments.empty()) {
      *err = EINVAL;
      return ERR_FOPEN;
    }
    std::string path;
    if (!find_program(arguments[0], path)) {
      *err = errno;
      return ERR_FOPEN;
    }
    // Everything the child needs is prepared here, before fork.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The fallback when the kernel cannot close a range in one call.
    int highest_fd = 65535;
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        rl.rlim_cur <= 65536) {
      highest_fd = static_cast<int>(rl.rlim_cur) - 1;
    }

    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      *err = errno;
      return ERR_FOPEN;
    }
    // Reports a failed exec to the parent; closes by itself on success.
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
      *err = errno;
      close(out_pipe[0]);
      close(out_pipe[1]);
      return ERR_FOPEN;
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_t pid = fork();
    if (pid < 0) {
      *err = errno;
      close(out_pipe[0]);
      close(out_pipe[1]);
      close(exec_pipe[0]);
      close(exec_pipe[1]);
      if (null_fd >= 0) close(null_fd);
      return ERR_FOPEN;
    }
    if (pid == 0) {
      // Child: only async-signal-safe calls from here on.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      int report = exec_pipe[1];
      // Keep the descriptors we still need clear of 0-2 and of each other.
      if (report <= 2) {
        int moved = fcntl(report, F_DUPFD_CLOEXEC, 3);
        if (moved >= 0) report = moved;
      }
      int sink = out_pipe[1];
      if (sink <= 2) {
        int moved = fcntl(sink, F_DUPFD_CLOEXEC, 3);
        if (moved >= 0) sink = moved;
      }
      int source = null_fd;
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
      execv(path.c_str(), argv.data());
      int e = errno;
      write_all(keep, &e, sizeof e);
      _exit(127);
    }

    close(out_pipe[1]);
    close(exec_pipe[1]);
    if (null_fd >= 0) close(null_fd);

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

    char buf[4096];
    for (;;) {
      ssize_t n = read(out_pipe[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output.append(buf, static_cast<size_t>(n));
    }
    close(out_pipe[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    if (got == sizeof exec_errno) {
      output.clear();
      *err = exec_errno;
      return ERR_FOPEN;
    }
    return 0;
  }
};

SYSTEM_COMMAND_RUNNER the_system_runner;
COMMAND_RUNNER* current_runner = &the_system_runner;

}  // namespace

COMMAND_RUNNER* system_command_runner() { return &the_system_runner; }

COMMAND_RUNNER* set_command_runner(COMMAND_RUNNER* runner) {
  COMMAND_RUNNER* previous = current_runner;
  current_runner = runner ? runner : &the_system_runner;
  return previous;
}

COMMAND_RUNNER* command_runner() { return current_runner; }
