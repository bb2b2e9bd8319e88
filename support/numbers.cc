// Numeric helpers. gaussian_random keeps its second deviate between calls,
// so a pair of draws yields two values.
#include "support/numbers.h"

#include <cmath>
#include <cstdlib>

#include "support/clock.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kRandScale = 2147483647.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;
// Below this the decay over the interval is too small to divide by it.
constexpr double kMinDecay = 1e-6;

}  // namespace

double gaussian_random() {
  static bool have_cached = false;
  static double cached = 0;
  if (have_cached) {
    have_cached = false;
    return cached;
  }
  double u1 = rand() / kRandScale;
  double u2 = rand() / kRandScale;
  // rand() may give 0, whose logarithm is -inf; the next representable
  // value keeps the deviate finite.
  if (u1 <= 0) u1 = 1 / kRandScale;
  double r = std::sqrt(-2 * std::log(u1));
  cached = r * std::sin(2 * kPi * u2);
  have_cached = true;
  return r * std::cos(2 * kPi * u2);
}

double day_start_time() {
  double now = wall_time();
  return now - std::fmod(now, kSecondsPerDay);
}

void decayed_average_update(double now, double start_time, double work,
                            double half_life, double& avg, double& avg_time) {
  if (avg_time != 0) {
    double d = now - avg_time;
    if (d < 0) d = 0;
    double w = std::exp(-d * kLn2 / half_life);
    avg *= w;
    if (1 - w > kMinDecay) {
      avg += (1 - w) * work / (d / kSecondsPerDay);
    } else {
      avg += work * kLn2 * kSecondsPerDay / half_life;
    }
  } else if (work != 0) {
    double elapsed = now - start_time;
    if (elapsed > 0) avg = work / (elapsed / kSecondsPerDay);
  }
  avg_time = now;
}

int is_finite_number(double value) { return std::isfinite(value) ? 1 : 0; }
