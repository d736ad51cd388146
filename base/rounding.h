#pragma once
// Rounding of doubles to whole numbers.
#include <cmath>

namespace fiscal {

// To the nearest whole number, a half going to the even neighbour, whatever the
// floating-point rounding mode of the thread.
inline double RoundHalfEven(double value) {
  const double lower = std::floor(value);
  const double fraction = value - lower;
  if (fraction > 0.5) return lower + 1.0;
  if (fraction < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

}  // namespace fiscal
