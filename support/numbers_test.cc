// Numeric helpers: the cached Box-Muller pair, the UTC day start, the
// decaying average and the finiteness test.
#include "support/numbers.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "testlib/fake_clock.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Leaves gaussian_random without a cached value, whatever earlier tests did:
// a call that draws consumes two rand() values and caches one more result.
void drain_gaussian_cache() {
  srand(12345);
  int first = rand();
  srand(12345);
  gaussian_random();
  if (rand() == first) return;  // it returned a cached value without drawing
  gaussian_random();            // it drew; this returns the cached partner
}

TEST(GaussianRandom, PairFromTwoDrawsSecondCallUsesTheCache) {
  drain_gaussian_cache();
  srand(99);
  double u1 = rand() / 2147483647.0;
  double u2 = rand() / 2147483647.0;
  int after_two = rand();
  double r = std::sqrt(-2 * std::log(u1));
  srand(99);
  EXPECT_DOUBLE_EQ(r * std::cos(2 * kPi * u2), gaussian_random());
  EXPECT_DOUBLE_EQ(r * std::sin(2 * kPi * u2), gaussian_random());
  // The two calls together drew exactly twice.
  EXPECT_EQ(after_two, rand());
}

TEST(GaussianRandom, LooksStandardNormalOverManyDraws) {
  srand(7);
  const int n = 20000;
  double sum = 0, sum_sq = 0;
  for (int i = 0; i < n; i++) {
    double g = gaussian_random();
    ASSERT_TRUE(std::isfinite(g));
    sum += g;
    sum_sq += g * g;
  }
  EXPECT_NEAR(0.0, sum / n, 0.05);
  EXPECT_NEAR(1.0, sum_sq / n, 0.05);
}

TEST(DayStartTime, RoundsTheClockDownToMidnightUtc) {
  FAKE_CLOCK clock(1700000000.75);  // 2023-11-14 22:13:20.75 UTC
  SCOPED_CLOCK use(&clock);
  EXPECT_DOUBLE_EQ(1699920000.0, day_start_time());
  clock.now = 1699920000.0;
  EXPECT_DOUBLE_EQ(1699920000.0, day_start_time());
}

TEST(DecayedAverageUpdate, Cases) {
  const double day = 86400;
  const double half_life = 7 * day;
  struct ROW {
    const char* name;
    double now, start, work, avg, avg_time;
    double want_avg;
  };
  const double w1 = std::exp(-day * std::log(2.0) / half_life);
  const ROW rows[] = {
      {"first update: work per day since start", 10 * day, 8 * day, 100, 0, 0, 50},
      {"first update without work keeps the average", 10 * day, 8 * day, 0, 3, 0, 3},
      {"first update at the start time stays finite", 8 * day, 8 * day, 100, 0, 0, 0},
      {"one day later: decayed plus new work per day", 11 * day, 0, 70, 40, 10 * day,
       40 * w1 + (1 - w1) * 70},
      {"no time since the last update", 10 * day, 0, 70, 40, 10 * day,
       40 + 70 * std::log(2.0) * day / half_life},
      {"clock went backwards: treated as no time", 9 * day, 0, 70, 40, 10 * day,
       40 + 70 * std::log(2.0) * day / half_life},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    double avg = row.avg, avg_time = row.avg_time;
    decayed_average_update(row.now, row.start, row.work, half_life, avg, avg_time);
    EXPECT_NEAR(row.want_avg, avg, 1e-9 * std::max(1.0, std::fabs(row.want_avg)));
    EXPECT_EQ(row.now, avg_time);
    EXPECT_TRUE(std::isfinite(avg));
  }
}

TEST(IsFiniteNumber, Values) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double v;
    int want;
  } rows[] = {{0, 1}, {-1.5, 1}, {1e308, 1}, {inf, 0}, {-inf, 0}, {nan, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.v);
    EXPECT_EQ(row.want, is_finite_number(row.v));
  }
}

}  // namespace
