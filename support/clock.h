// The clocks and the sleep, behind one replaceable seam so that 1 s passes,
// 5 s pauses and 300 s time-outs can be tested without waiting.
//
// Two clocks: the wall clock says what time it is, for times that are shown
// or stored; the monotonic clock measures how long something took, for every
// deadline, limit, grace and pause. The wall clock may jump either way (NTP,
// an administrator, a host waking from sleep); a deadline on it would end a
// healthy command early or hold a request for ever.
#ifndef CORVANE_SUPPORT_CLOCK_H_
#define CORVANE_SUPPORT_CLOCK_H_

// The source of time. The real one reads gettimeofday and CLOCK_MONOTONIC
// and sleeps; a fake (testlib/fake_clock.h) advances its own time when asked
// to sleep. Implementations must be safe to call from any thread.
struct CLOCK {
  virtual ~CLOCK() = default;
  virtual double wall_time() = 0;
  virtual double monotonic_time() = 0;
  virtual void sleep_seconds(double seconds) = 0;
};

// Installs a clock for the whole process and returns the previous one; null
// restores the system clock. The caller keeps ownership.
CLOCK* set_clock(CLOCK* clock);

// The system clock, for forwarding fakes that override only one call.
CLOCK* system_clock();

// Seconds since the epoch with microsecond resolution.
double wall_time();

// Seconds from an arbitrary origin that never steps (CLOCK_MONOTONIC: it
// does not count a suspended host, so a host waking from sleep does not end
// every command that was running). Only differences mean anything.
double monotonic_time();

// monotonic_time() for a signal handler: the system clock's reading (the
// clock call is async-signal-safe), or 0 while another clock is installed,
// whose locks a handler must not take. The reader of such a stamp takes
// its own time when it finds 0.
double monotonic_time_in_signal_handler();

// Blocks for the given seconds of the monotonic clock: whole seconds first,
// then one microsecond sleep for the rest; a signal that cuts a sleep short
// is made up for, and the call returns up to 10 ms early rather than late.
// Zero or less returns at once.
void sleep_seconds(double seconds);

#endif  // CORVANE_SUPPORT_CLOCK_H_
