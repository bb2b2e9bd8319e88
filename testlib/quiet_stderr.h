// Standard error sent to /dev/null for the life of the scope, for tests that
// run a parser thousands of times over damaged input and care only about
// its results, not the lines it reports.
#ifndef CORVANE_TESTLIB_QUIET_STDERR_H_
#define CORVANE_TESTLIB_QUIET_STDERR_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

struct QUIET_STDERR {
  QUIET_STDERR() {
    fflush(stderr);
    saved = dup(2);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      dup2(null_fd, 2);
      close(null_fd);
    }
  }
  ~QUIET_STDERR() {
    fflush(stderr);
    if (saved >= 0) {
      dup2(saved, 2);
      close(saved);
    }
  }
  QUIET_STDERR(const QUIET_STDERR&) = delete;
  QUIET_STDERR& operator=(const QUIET_STDERR&) = delete;
  int saved = -1;
};

#endif  // CORVANE_TESTLIB_QUIET_STDERR_H_
