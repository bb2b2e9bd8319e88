// Time windows of the computing preferences.
#include "records/hour_schedule.h"

#include <ctime>

// Keeps the time windows and decides whether a moment falls outside the one in force. suspended_at
// turns a time into a local weekday and a fractional hour, then picks that day's entry or the
// all-days window. The choice goes to outside_span, which asks span_kind first, so the hour is
// compared only for real ranges.
void HOUR_SCHEDULE::clear() {
  start_hour = 0;
  end_hour = 0;
  for (HOUR_SPAN& d : days) d = HOUR_SPAN();
}

void HOUR_SCHEDULE::set_day(unsigned day, double start, double end) {
  if (day >= static_cast<unsigned>(kDaysPerWeek)) return;
  days[day].present = true;
  days[day].start_hour = start;
  days[day].end_hour = end;
}

void HOUR_SCHEDULE::set_day(unsigned day, const HOUR_SPAN& span) {
  // span.present is not consulted: the day is marked present even when the span passed in is not.
  set_day(day, span.start_hour, span.end_hour);
}

void HOUR_SCHEDULE::clear_day(unsigned day) {
  if (day >= static_cast<unsigned>(kDaysPerWeek)) return;
  // The hours stay in the entry, as suspended_at goes by present alone.
  days[day].present = false;
}

int span_kind(double start, double end) {
  if (start == end || (start == 0 && end == 24)) return SPAN_ALWAYS;
  if (start == 24 && end == 0) return SPAN_NEVER;
  return SPAN_RANGE;
}

int span_kind(const HOUR_SPAN& span) { return span_kind(span.start_hour, span.end_hour); }

bool outside_span(double start, double end, double hour) {
  switch (span_kind(start, end)) {
    case SPAN_ALWAYS:
      return false;
    case SPAN_NEVER:
      return true;
    default:
      break;
  }
  if (start < end) return hour < start || hour > end;
  // The window wraps midnight.
  return !(hour >= start || hour < end);
}

bool outside_span(const HOUR_SPAN& span, double hour) {
  return outside_span(span.start_hour, span.end_hour, hour);
}

bool suspended_at(const HOUR_SCHEDULE& schedule, double time) {
  time_t t = static_cast<time_t>(time);
  struct tm local;
  // A time that cannot be converted counts as allowed.
  if (!localtime_r(&t, &local)) return false;
  // Seconds count as a fraction: 17:00:01 gives about 17.0003, past an end of 17.
  double hour = local.tm_hour + local.tm_min / 60.0 + local.tm_sec / 3600.0;
  if (local.tm_wday >= 0 && local.tm_wday < kDaysPerWeek && schedule.days[local.tm_wday].present) {
    return outside_span(schedule.days[local.tm_wday], hour);
  }
  return outside_span(schedule.start_hour, schedule.end_hour, hour);
}
