/*
 * Checks that time calls go to whichever clock is installed, using loose bounds on real sleeps and
 * exact values on a fake that needs no waiting. The installed clock is process-wide, so a test
 * that replaces it must put the previous one back. The exit test runs its threads in a child
 * process, away from the test runner.
 */
#include "support/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "testlib/fake_clock.h"

TEST(Clock, SystemSleepReturnsAtMostTenMillisecondsEarly) {
  double t0 = wall_time();
  sleep_seconds(0.05);
  double took = wall_time() - t0;
  // The 0.05 s sleep may end 10 ms early, at 0.040 s; the bound leaves one more millisecond.
  EXPECT_GE(took, 0.039);
  EXPECT_LT(took, 1.0);
}

TEST(Clock, ZeroOrNegativeSleepReturnsAtOnce) {
  double t0 = wall_time();
  sleep_seconds(0);
  sleep_seconds(-3);
  EXPECT_LT(wall_time() - t0, 0.05);
}

TEST(Clock, FakeClockMovesOnlyWhenSleeping) {
  FAKE_CLOCK fake(100.0);
  SCOPED_CLOCK scope(&fake);
  EXPECT_EQ(wall_time(), 100.0);
  sleep_seconds(300);
  sleep_seconds(2.5);
  EXPECT_EQ(wall_time(), 402.5);
  ASSERT_EQ(fake.sleeps.size(), 2u);
  EXPECT_EQ(fake.sleeps[1], 2.5);
}

TEST(Clock, NullRestoresSystemClock) {
  FAKE_CLOCK fake(5.0);
  CLOCK* before = set_clock(&fake);
  EXPECT_EQ(wall_time(), 5.0);
  set_clock(nullptr);
  EXPECT_GT(wall_time(), 1e9);
  set_clock(before);
}

// The program may return from main while the runtime's timer thread still
// sleeps: the clock must outlive the static destructors that exit() runs.
TEST(Clock, SystemClockStillAnswersWhileTheProcessExits) {
  // Status 7 shows that the child reached its own exit call instead of crashing.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 4; i++) {
          std::thread([] {
            for (;;) wall_time();
          }).detach();
        }
        sleep_seconds(0.05);
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}
