// A clock whose time moves only when the code sleeps.
#ifndef CORVANE_TESTLIB_FAKE_CLOCK_H_
#define CORVANE_TESTLIB_FAKE_CLOCK_H_

#include <mutex>
#include <vector>

#include "support/clock.h"

// Both clocks move together on a sleep or an advance; step_wall moves the
// wall clock alone, as NTP or an administrator would, so that a test sees
// which waits follow the wall clock (none should). Tests that set now
// directly move the wall clock alone as well.
struct FAKE_CLOCK : CLOCK {
  explicit FAKE_CLOCK(double start = 1700000000.0) : now(start), steady(start) {}

  double wall_time() override {
    std::lock_guard<std::mutex> g(mu);
    return now;
  }
  double monotonic_time() override {
    std::lock_guard<std::mutex> g(mu);
    return steady;
  }
  void sleep_seconds(double seconds) override {
    std::lock_guard<std::mutex> g(mu);
    sleeps.push_back(seconds);
    if (seconds > 0) {
      now += seconds;
      steady += seconds;
    }
  }
  void advance(double seconds) {
    std::lock_guard<std::mutex> g(mu);
    now += seconds;
    steady += seconds;
  }
  void step_wall(double seconds) {
    std::lock_guard<std::mutex> g(mu);
    now += seconds;
  }

  std::mutex mu;
  double now;
  // The monotonic clock. It starts level with the wall clock so that a
  // deadline can be read against either until the wall clock is stepped.
  double steady;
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
