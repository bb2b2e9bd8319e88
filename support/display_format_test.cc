// Display texts, in a fixed UTC time zone so the local-time forms compare
// exactly.
#include "support/display_format.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/error_codes.h"
#include "testlib/log_prefix.h"

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr double kSomeTime = 1700000000.0;

class DisplayFormat : public testing::Test {
 protected:
  // googletest builds a new fixture for each test, so this member is in place before the body runs
  // and is destroyed after it.
  SCOPED_UTC utc_;
};

TEST_F(DisplayFormat, HmsHundredths) {
  struct ROW {
    double seconds;
    const char* want;
  };
  // The last row passes a full day to show that hours run on to 25 instead of wrapping.
  const ROW rows[] = {
      {0, "0h00m00s00"},
      {59.999, "0h00m59s99"},  // hundredths are truncated, not rounded
      {3661.5, "1h01m01s50"},
      {90061.25, "25h01m01s25"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.seconds);
    char out[kDisplayTextSize];
    format_hms_hundredths(row.seconds, out);
    EXPECT_STREQ(row.want, out);
  }
}

TEST_F(DisplayFormat, CompactTimestamp) {
  char out[kDisplayTextSize];
  // The added 0.9 s must vanish: rounding would give second 21.
  format_compact_timestamp(kSomeTime + 0.9, out);
  EXPECT_STREQ("20231114221320", out);
  format_compact_timestamp(0, out);
  EXPECT_STREQ("19700101000000", out);
}

TEST_F(DisplayFormat, CompactTimestampIsCutToTheBuffer) {
  const size_t size = 15;  // exactly the 14 digits and the terminator
  std::unique_ptr<char[]> out(new char[size]);
  format_compact_timestamp(kSomeTime, out.get(), size);
  EXPECT_STREQ("20231114221320", out.get());
  // With 14 bytes the terminator displaces the last digit, leaving 13 of them.
  std::unique_ptr<char[]> small(new char[size - 1]);
  format_compact_timestamp(kSomeTime, small.get(), size - 1);
  EXPECT_STREQ("2023111422132", small.get());
}

TEST_F(DisplayFormat, TimePrecise) {
  struct ROW {
    double t;
    const char* want;
  };
  // The 0.99999 row scales to about 9999.9 and must print .9999, neither rounding up nor moving on
  // to second 21. Zero gets a real date here, unlike in format_time.
  const ROW rows[] = {
      {kSomeTime, "2023-11-14 22:13:20.0000"},
      {kSomeTime + 0.25, "2023-11-14 22:13:20.2500"},
      {kSomeTime + 0.99999, "2023-11-14 22:13:20.9999"},
      {0, "1970-01-01 00:00:00.0000"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_STREQ(row.want, format_time_precise(row.t));
  }
}

TEST_F(DisplayFormat, TimePreciseReusesItsBuffer) {
  const char* first = format_time_precise(kSomeTime);
  const char* second = format_time_precise(0);
  EXPECT_EQ(first, second);
  // The first pointer now shows the second call's text, so a caller must copy a result it wants to
  // keep.
  EXPECT_STREQ("1970-01-01 00:00:00.0000", first);
}

TEST_F(DisplayFormat, Time) {
  EXPECT_STREQ("---", format_time(0));
  EXPECT_STREQ("14-Nov-2023 22:13:20", format_time(kSomeTime + 0.7));
  // One second past the epoch is a normal time; only zero itself gives the dashes.
  EXPECT_STREQ("01-Jan-1970 00:00:01", format_time(1));
}

TEST_F(DisplayFormat, ElapsedHms) {
  struct ROW {
    double seconds;
    const char* want;
  };
  // Values sit on both sides of the minute, hour and day limits, where the form changes. 59.9
  // shows truncation, and 86400 shows that the day form is plural even for one day.
  const ROW rows[] = {
      {0, "00:00:00"},          {59, "00:00:59"},         {59.9, "00:00:59"},
      {60, "00:01:00"},         {3599, "00:59:59"},       {3600, "01:00:00"},
      {86399, "23:59:59"},      {86400, "1 days 00:00:00"}, {90061, "1 days 01:01:01"},
      {10 * 86400 + 5, "10 days 00:00:05"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(row.want, format_elapsed_hms(row.seconds));
  }
}

TEST_F(DisplayFormat, DurationDays) {
  // Both values are exact in binary, so every unit comes out exact:
  // 400.5 days: Y = 1.0965..., D = 35.25, H = 12, M = 0, S = 0;
  // 201/128 days: D = 1.5703125, H = 13.6875, M = 41.25, S = 15.
  const double odd = 201.0 / 128;
  struct ROW {
    double days;
    int precision;
    const char* want;
  };
  // The odd rows walk one duration through the precisions, so each step turns the decimal unit
  // into a whole number and adds a smaller one. In the 0.5 day row at precision 0, the zero
  // minutes are left out between the hours and seconds. Precision 5 selects no unit and still
  // returns 0.
  const ROW rows[] = {
      {400.5, 4, "1.097 yr "},
      {400.5, 3, "1 yr 35.25 days "},
      {400.5, 2, "1 yr 35 days 12.00 hr "},
      {odd, 3, "1.57 days "},
      {0.5, 3, "0.50 day "},
      {odd, 2, "1 days 13.69 hr "},
      {odd, 1, "1 days 13 hr 41.25 min "},
      {odd, 0, "1 days 13 hr 41 min 15.00 sec "},
      {odd, -1, "1 days 13 hr 41 min 15 sec "},
      {0.5, 2, "12.00 hr "},
      {0.5, 0, "12 hr 0.00 sec "},
      {odd, 5, ""},
      {0, 0, "0.00 sec "},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::to_string(row.days) + " at " + std::to_string(row.precision));
    char out[kDisplayTextSize];
    EXPECT_EQ(0, format_duration_days(row.days, row.precision, out));
    EXPECT_STREQ(row.want, out);
  }
}

TEST_F(DisplayFormat, DurationDaysRejectsNegativeDaysAndNullOutput) {
  char out[kDisplayTextSize] = "untouched";
  EXPECT_EQ(ERR_NULL, format_duration_days(-0.5, 2, out));
  // The buffer keeps its old text, so the check comes before any write.
  EXPECT_STREQ("untouched", out);
  // A null pointer is not an array, so the size is passed explicitly to reach the pointer form.
  EXPECT_EQ(ERR_NULL, format_duration_days(1, 2, nullptr, 10));
}

TEST_F(DisplayFormat, ByteCounts) {
  struct ROW {
    double done, total;
    const char* want;
  };
  const double kb = 1024, mb = kb * 1024, gb = mb * 1024, tb = gb * 1024;
  // The rows 1023 and 1024 pin the change from bytes to KB. The same 1000 bytes can stand alone or
  // as a total, which covers both branches.
  const ROW rows[] = {
      {512, 2048, "0.50/2.00 KB"},
      {1536, 0, "1.50 KB"},
      {100, 1000, "100/1000 bytes"},
      {1000, 0, "1000 bytes"},
      {0, 1023, "0/1023 bytes"},
      {0, 1024, "0.00/1.00 KB"},
      {mb / 2, mb, "0.50/1.00 MB"},
      {gb, 0, "1.00 GB"},
      {gb, 3 * gb, "1.00/3.00 GB"},
      {tb, 2 * tb, "1.00/2.00 TB"},
      {5 * tb, 0, "5.00 TB"},
      {2 * gb, 1000, "2147483648/1000 bytes"},  // the unit follows the total
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.want);
    char out[kDisplayTextSize];
    format_byte_counts(row.done, row.total, out, sizeof(out));
    EXPECT_STREQ(row.want, out);
  }
}

TEST_F(DisplayFormat, ByteCountsAreCutToAnExactlySizedBuffer) {
  const std::string full = "0.50/2.00 KB";
  // The full text has 12 characters. Size 12 loses the final "B", 13 fits exactly, 14 has a byte
  // to spare, and 1 leaves room only for the terminator.
  for (int size : {static_cast<int>(full.size()), static_cast<int>(full.size()) + 1,
                   static_cast<int>(full.size()) + 2, 1}) {
    SCOPED_TRACE(size);
    // Allocated at exactly the size passed in, so a memory checker can catch a write of even one
    // byte too many.
    std::unique_ptr<char[]> out(new char[size]);
    format_byte_counts(512, 2048, out.get(), size);
    EXPECT_EQ(full.substr(0, size - 1), out.get());
  }
}

}  // namespace
