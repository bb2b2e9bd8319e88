// Expected log-line prefixes for tests: with the fake clock and the time
// zone pinned to UTC, a prefixed line can be compared exactly.
#ifndef CORVANE_TESTLIB_LOG_PREFIX_H_
#define CORVANE_TESTLIB_LOG_PREFIX_H_

#include <string>

// Sets TZ to UTC for the life of the scope.
struct SCOPED_UTC {
  SCOPED_UTC();
  ~SCOPED_UTC();
  SCOPED_UTC(const SCOPED_UTC&) = delete;
  SCOPED_UTC& operator=(const SCOPED_UTC&) = delete;
  bool had_tz = false;
  std::string previous;
};

// "%Y-%m-%d %H:%M:%S (<this process id>):" for the time t, in UTC, as the
// driver's and controller's lines begin.
std::string prefix_at(double t);

#endif  // CORVANE_TESTLIB_LOG_PREFIX_H_
