// Running a command with both output streams captured through one pipe and
// the child reaped: the least a command runner must do, shared by the floor
// and the growth benchmarks so both measure the same work.
#ifndef CORVANE_BENCH_EXEC_CAPTURE_H_
#define CORVANE_BENCH_EXEC_CAPTURE_H_

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

// The argument vector exec and spawn take, pointing into args, which must
// outlive it.
inline std::vector<char*> exec_argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads the pipe to its end into out, closes it and reaps the child; there
// is no child to reap when pid is not positive (the start failed).
inline void collect_and_reap(int read_fd, pid_t pid, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(read_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(read_fd);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Forks and execs program with args (args[0] first) and its output in out.
// 0, or -1 when the pipe cannot be made.
inline int fork_exec_capture(const std::string& program, const std::vector<std::string>& args,
                             std::string& out) {
  out.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv = exec_argv(args);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  collect_and_reap(fds[0], pid, out);
  return 0;
}

#endif  // CORVANE_BENCH_EXEC_CAPTURE_H_
