// Tests of the bounded conversion to int.
#include "support/whole_number.h"

#include <climits>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(WholeNumberTest, FractionCutAndRangeHeld) {
  struct ROW {
    const char* name;
    double value;
    int expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const ROW rows[] = {
      {"fraction cut", 1200.9, 1200},
      {"negative fraction cut toward zero", -2.7, -2},
      {"largest int", 2147483647.0, INT_MAX},
      {"just past the largest", 2147483648.0, INT_MAX},
      {"huge", 1e300, INT_MAX},
      {"infinity", inf, INT_MAX},
      {"smallest int", -2147483648.0, INT_MIN},
      {"below the smallest", -1e300, INT_MIN},
      {"minus infinity", -inf, INT_MIN},
      {"not a number", std::nan(""), 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, whole_number(row.value));
  }
}

}  // namespace
