// A clock for fuzz targets: time moves only when the code sleeps, so waits
// cost nothing, and unlike the test library's clock it keeps no record of
// the sleeps, so nothing grows over a long run.
#ifndef CORVANE_FUZZ_FUZZ_CLOCK_H_
#define CORVANE_FUZZ_FUZZ_CLOCK_H_

#include "support/clock.h"

struct INSTANT_CLOCK : CLOCK {
  double wall_time() override { return now; }
  double monotonic_time() override { return now - 1700000000.0 + 5000.0; }
  void sleep_seconds(double seconds) override {
    if (seconds > 0) now += seconds;
  }
  double now = 1700000000.0;
};

#endif  // CORVANE_FUZZ_FUZZ_CLOCK_H_
