// A clock whose time moves only when the code sleeps.
#ifndef CORVANE_TESTLIB_FAKE_CLOCK_H_
#define CORVANE_TESTLIB_FAKE_CLOCK_H_

#include <mutex>
#include <vector>

#include "support/clock.h"

struct FAKE_CLOCK : CLOCK {
  explicit FAKE_CLOCK(double start = 1700000000.0) : now(start) {}

  double wall_time() override {
    std::lock_guard<std::mutex> g(mu);
    return now;
  }
  void sleep_seconds(double seconds) override {
    std::lock_guard<std::mutex> g(mu);
    sleeps.push_back(seconds);
    if (seconds > 0) now += seconds;
  }
  void advance(double seconds) {
    std::lock_guard<std::mutex> g(mu);
    now += seconds;
  }

  std::mutex mu;
  double now;
  std::vector<double> sleeps;  // every sleep asked for, in order
};

// Installs a clock for the life of the scope.
struct SCOPED_CLOCK {
  explicit SCOPED_CLOCK(CLOCK* c) : previous(set_clock(c)) {}
  ~SCOPED_CLOCK() { set_clock(previous); }
  SCOPED_CLOCK(const SCOPED_CLOCK&) = delete;
  SCOPED_CLOCK& operator=(const SCOPED_CLOCK&) = delete;
  CLOCK* previous;
};

#endif  // CORVANE_TESTLIB_FAKE_CLOCK_H_
