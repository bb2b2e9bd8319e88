// The wall clock and the sleep, behind one replaceable seam so that 1 s
// passes, 5 s pauses and 300 s time-outs can be tested without waiting.
#ifndef CORVANE_SUPPORT_CLOCK_H_
#define CORVANE_SUPPORT_CLOCK_H_

// The source of time. The real one reads gettimeofday and sleeps; a fake
// (testlib/fake_clock.h) advances its own time when asked to sleep.
// Implementations must be safe to call from any thread.
struct CLOCK {
  virtual ~CLOCK() = default;
  virtual double wall_time() = 0;
  virtual void sleep_seconds(double seconds) = 0;
};

// Installs a clock for the whole process and returns the previous one; null
// restores the system clock. The caller keeps ownership.
CLOCK* set_clock(CLOCK* clock);

// The system clock, for forwarding fakes that override only one call.
CLOCK* system_clock();

// Seconds since the epoch with microsecond resolution.
double wall_time();

// Blocks for the given seconds: whole seconds first, then one microsecond
// sleep for the rest; a signal that cuts a sleep short is made up for, and
// the call returns up to 10 ms early rather than late. Zero or less returns
// at once.
void sleep_seconds(double seconds);

#endif  // CORVANE_SUPPORT_CLOCK_H_
