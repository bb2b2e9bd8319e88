// Bounded conversion of outside figures to int.
#include "support/whole_number.h"

#include <climits>
#include <cmath>

int whole_number(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}
