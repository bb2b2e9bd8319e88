// The log-line prefix: its exact form, cutting to the buffer, and log_line.
#include "support/timestamp_prefix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "testlib/fake_clock.h"
#include "testlib/log_prefix.h"

namespace {

struct TimestampPrefixTest : ::testing::Test {
  SCOPED_UTC utc;
  FAKE_CLOCK clock{1700000000.75};  // 2023-11-14 22:13:20 UTC
  SCOPED_CLOCK scope{&clock};
};

TEST_F(TimestampPrefixTest, DateTimeAndProcessIdWithColon) {
  char buf[256];
  char* got = timestamp_prefix(buf, sizeof buf);
  EXPECT_EQ(got, buf);
  std::string expected = "2023-11-14 22:13:20 (" + std::to_string(getpid()) + "):";
  EXPECT_EQ(std::string(buf), expected);
  EXPECT_EQ(std::string(buf), prefix_at(clock.now));
}

TEST_F(TimestampPrefixTest, FollowsTheClockSeam) {
  clock.advance(3600 * 24 + 61);
  char buf[256];
  EXPECT_EQ(std::string(timestamp_prefix(buf, sizeof buf)),
            "2023-11-15 22:14:21 (" + std::to_string(getpid()) + "):");
}

// The prefix cut at the buffer's edge, into heap buffers of exactly the
// given size so that an overrun by one byte is seen.
TEST_F(TimestampPrefixTest, CutToBufferSize) {
  const std::string full = prefix_at(clock.now);
  const size_t sizes[] = {1, 2, full.size() - 1, full.size(), full.size() + 1, full.size() + 2};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::unique_ptr<char[]> buf(new char[size]);
    memset(buf.get(), 'x', size);
    timestamp_prefix(buf.get(), size);
    std::string got(buf.get());
    EXPECT_EQ(got, full.substr(0, size - 1));
  }
}

TEST_F(TimestampPrefixTest, ClockBeyondTheCalendar) {
  const double readings[] = {1e17, -1e17, 1e300, -1e300, std::nan("")};
  for (double t : readings) {
    SCOPED_TRACE(t);
    FAKE_CLOCK far(t);
    SCOPED_CLOCK in(&far);
    char buf[256];
    EXPECT_STREQ(timestamp_prefix(buf, sizeof buf), "localtime() failed");
    char small[6];
    EXPECT_STREQ(timestamp_prefix(small, sizeof small), "local");
  }
}

TEST_F(TimestampPrefixTest, ZeroSizeWritesNothing) {
  char c = 'x';
  EXPECT_EQ(timestamp_prefix(&c, 0), &c);
  EXPECT_EQ(c, 'x');
}

TEST_F(TimestampPrefixTest, LogLineIsPrefixBlankAndMessage) {
  ::testing::internal::CaptureStderr();
  log_line("Detected: VirtualBox %s\n", "4.3.12r93733");
  log_line("ERROR: Stale VirtualBox VM Log used.\n");
  std::string got = ::testing::internal::GetCapturedStderr();
  std::string p = prefix_at(clock.now);
  EXPECT_EQ(got, p + " Detected: VirtualBox 4.3.12r93733\n" + p +
                     " ERROR: Stale VirtualBox VM Log used.\n");
}

TEST_F(TimestampPrefixTest, LogLineKeepsLongMessagesWhole) {
  std::string long_text(5000, 'z');
  ::testing::internal::CaptureStderr();
  log_line("%s\n", long_text.c_str());
  std::string got = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, prefix_at(clock.now) + " " + long_text + "\n");
}

}  // namespace
