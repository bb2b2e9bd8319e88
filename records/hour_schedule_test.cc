// Window kinds, hour checks and the weekday choice of the preference
// schedules.
#include "records/hour_schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "testlib/log_prefix.h"

namespace {

// Checks the schedule rules from the inside out: first how a window is classified, then which
// hours it shuts out, then the editing of day entries, and last the whole decision for a moment in
// time. The first two tests run tables of plain numbers and need no clock. The last one uses a
// fixture that fixes the time zone, because suspended_at works in local time.
TEST(HourScheduleTest, SpanKinds) {
  struct Row {
    const char* name;
    double start, end;
    int kind;
  } rows[] = {
      {"equal ends", 9, 9, SPAN_ALWAYS},    {"whole day", 0, 24, SPAN_ALWAYS},
      {"zero window", 0, 0, SPAN_ALWAYS},   {"never", 24, 0, SPAN_NEVER},
      {"forward range", 8, 17, SPAN_RANGE}, {"wrapping range", 22, 6, SPAN_RANGE},
      {"24 to 24", 24, 24, SPAN_ALWAYS},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.kind, span_kind(r.start, r.end));
    // The overload taking a span must agree with the one taking two numbers.
    HOUR_SPAN s{true, r.start, r.end};
    EXPECT_EQ(r.kind, span_kind(s));
  }
}

TEST(HourScheduleTest, OutsideSpan) {
  struct Row {
    const char* name;
    double start, end, hour;
    bool outside;
  } rows[] = {
      {"wrap allows late evening", 22, 6, 23, false},
      {"wrap allows early morning", 22, 6, 5, false},
      {"wrap forbids noon", 22, 6, 12, true},
      {"wrap allows its start", 22, 6, 22, false},
      {"wrap forbids its end", 22, 6, 6, true},
      {"never forbids midnight", 24, 0, 0, true},
      {"never forbids noon", 24, 0, 12, true},
      {"never forbids 23:59", 24, 0, 23.99, true},
      {"equal ends allow noon", 9, 9, 12, false},
      {"equal ends allow 3", 9, 9, 3, false},
      {"forward allows start", 8, 17, 8, false},
      {"forward allows end", 8, 17, 17, false},
      {"forward forbids before", 8, 17, 7.99, true},
      {"forward forbids after", 8, 17, 17.01, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // For 22 to 6, hour 5 passes through h < end and 23 through h >= start, while 6 meets neither
    // and is outside.
    EXPECT_EQ(r.outside, outside_span(r.start, r.end, r.hour));
  }
}

TEST(HourScheduleTest, SetAndClearDayIgnoreDaysAboveSix) {
  HOUR_SCHEDULE s;
  s.clear();
  s.set_day(7, 1, 2);
  // The cast gives the largest unsigned value, so one upper bound check also catches a negative
  // day.
  s.set_day(static_cast<unsigned>(-1), 1, 2);
  for (const HOUR_SPAN& d : s.days) EXPECT_FALSE(d.present);
  s.set_day(6, 1, 2);
  EXPECT_TRUE(s.days[6].present);
  EXPECT_EQ(1, s.days[6].start_hour);
  EXPECT_EQ(2, s.days[6].end_hour);
  // present is false here on purpose: set_day takes only the hours and marks the day itself.
  HOUR_SPAN copy{false, 3, 4};
  s.set_day(0, copy);
  EXPECT_TRUE(s.days[0].present);
  EXPECT_EQ(3, s.days[0].start_hour);
  // Day 9 is out of range, so this call must leave the entries for days 0 and 6 alone.
  s.clear_day(9);
  s.clear_day(6);
  EXPECT_FALSE(s.days[6].present);
  EXPECT_TRUE(s.days[0].present);
  s.clear();
  EXPECT_FALSE(s.days[0].present);
}

// Local time is pinned to UTC so the weekday and hour are known.
class SuspendedAtTest : public ::testing::Test {
 protected:
  // A member rather than a local, so it exists before the test body starts and until after it
  // ends.
  SCOPED_UTC utc_;
  // Tuesday 2023-11-14 00:00:00 UTC.
  static constexpr double kTuesdayMidnight = 1699920000.0;
};

TEST_F(SuspendedAtTest, AllDaysWindowAndDayEntry) {
  HOUR_SCHEDULE s;
  s.clear();
  s.start_hour = 8;
  s.end_hour = 17;
  EXPECT_FALSE(suspended_at(s, kTuesdayMidnight + 12 * 3600));
  EXPECT_TRUE(suspended_at(s, kTuesdayMidnight + 20 * 3600));
  // Minutes and seconds count: 17:00:01 is past 17.
  EXPECT_FALSE(suspended_at(s, kTuesdayMidnight + 17 * 3600));
  EXPECT_TRUE(suspended_at(s, kTuesdayMidnight + 17 * 3600 + 1));

  // Tuesday (2) gets its own window; Wednesday keeps the all-days one.
  s.set_day(2, 18, 22);
  EXPECT_TRUE(suspended_at(s, kTuesdayMidnight + 12 * 3600));
  EXPECT_FALSE(suspended_at(s, kTuesdayMidnight + 20 * 3600));
  // 24 hours on is Wednesday, whose entry is not present, so noon is judged by 8 to 17 and
  // allowed.
  EXPECT_FALSE(suspended_at(s, kTuesdayMidnight + 24 * 3600 + 12 * 3600));
  EXPECT_TRUE(suspended_at(s, kTuesdayMidnight + 24 * 3600 + 20 * 3600));
}

}  // namespace
