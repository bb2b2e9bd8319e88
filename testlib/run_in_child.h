// Runs a piece of test code in a forked child, for code that redirects the
// standard streams, installs signal handlers or ends the process.
#ifndef CORVANE_TESTLIB_RUN_IN_CHILD_H_
#define CORVANE_TESTLIB_RUN_IN_CHILD_H_

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Forks, runs body in the child and ends the child with its result (without
// exit handlers, so the parent's gtest state is never touched). Returns the
// child's raw wait status, or -1 when fork fails.
inline int run_in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

#endif  // CORVANE_TESTLIB_RUN_IN_CHILD_H_
