// System clock and the process-wide clock seam.
#include "support/clock.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "support/undying.h"

namespace {

struct SYSTEM_CLOCK : CLOCK {
  double wall_time() override {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
  }

  double monotonic_time() override { return read_monotonic(); }

  static double read_monotonic() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  }

  void sleep_seconds(double x) override {
    if (x <= 0) return;
    double end = monotonic_time() + x - 0.01;
    double r = x;
    for (;;) {
      if (r >= 1) {
        sleep(static_cast<unsigned>(r));
      } else {
        // r is below a second here, so its microseconds are below 1000000.
        usleep(static_cast<useconds_t>(r * 1000000));
      }
      r = end - monotonic_time();
      if (r <= 0) break;
    }
  }
};

// The timer thread may still be inside a sleep while exit() runs the
// static destructors.
UNDYING<SYSTEM_CLOCK> undying_system_clock;
SYSTEM_CLOCK& the_system_clock = undying_system_clock.value;
// Read from the timer thread and the signal handler as well as the main
// thread, so the pointer is atomic.
std::atomic<CLOCK*> current_clock{&the_system_clock};

}  // namespace

CLOCK* set_clock(CLOCK* clock) {
  return current_clock.exchange(clock ? clock : &the_system_clock);
}

CLOCK* system_clock() { return &the_system_clock; }

double wall_time() { return current_clock.load()->wall_time(); }

double monotonic_time() { return current_clock.load()->monotonic_time(); }

double monotonic_time_in_signal_handler() {
  if (current_clock.load() != &the_system_clock) return 0;
  return SYSTEM_CLOCK::read_monotonic();
}

void sleep_seconds(double seconds) { current_clock.load()->sleep_seconds(seconds); }
