// Daily time windows of the computing preferences: one window for all days,
// optionally replaced by a window of its own on any weekday, and the rules
// that say whether an hour lies outside the window.
#ifndef CORVANE_RECORDS_HOUR_SCHEDULE_H_
#define CORVANE_RECORDS_HOUR_SCHEDULE_H_

constexpr int kDaysPerWeek = 7;

// What a window means, as span_kind reports it.
enum SPAN_KIND : int {
  SPAN_ALWAYS = 7000,  // start = end, or 0 to 24
  SPAN_NEVER = 7001,   // 24 to 0
  SPAN_RANGE = 7002,   // any other window
};

// One day's window in local hours, 0 to 24.
struct HOUR_SPAN {
  bool present = false;
  double start_hour = 0;
  double end_hour = 0;
};

// The all-days window and seven per-day entries, indexed by the weekday of
// local time (0 = Sunday ... 6 = Saturday). A present day entry replaces
// the all-days window on that day.
struct HOUR_SCHEDULE {
  double start_hour = 0;
  double end_hour = 0;
  HOUR_SPAN days[kDaysPerWeek];

  // Window 0 to 0 (always allowed) and no day entries.
  void clear();
  // Fills and marks one day; a day above 6 is ignored.
  void set_day(unsigned day, double start, double end);
  void set_day(unsigned day, const HOUR_SPAN& span);
  // Unmarks one day; a day above 6 is ignored.
  void clear_day(unsigned day);
};

int span_kind(double start, double end);
int span_kind(const HOUR_SPAN& span);

// True when the hour (0 to 24) is not allowed by the window. A range that
// runs forward allows start <= h <= end; one that wraps midnight allows
// h >= start or h < end.
bool outside_span(double start, double end, double hour);
bool outside_span(const HOUR_SPAN& span, double hour);

// Whether the schedule forbids the given moment (seconds since the epoch):
// its local time of day is checked against that weekday's entry when
// present, else against the all-days window.
bool suspended_at(const HOUR_SCHEDULE& schedule, double time);

#endif  // CORVANE_RECORDS_HOUR_SCHEDULE_H_
