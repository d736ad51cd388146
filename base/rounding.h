#pragma once
// Rounding of doubles to whole numbers, and of fixed-point amounts as the printer rounds.
#include <cmath>
#include <cstdint>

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

// value * numerator / denominator (denominator > 0), a half going away from zero, as the
// printer rounds line amounts, taxes and percentages; the product is taken in 128 bits, so
// that it cannot overflow for amounts of the printer's range.
inline int64_t ScaledHalfAwayFromZero(int64_t value, int64_t numerator, int64_t denominator) {
  __extension__ typedef __int128 Wide;
  const Wide product = static_cast<Wide>(value) * numerator;
  const Wide half = denominator / 2;
  const Wide q = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
  return static_cast<int64_t>(q);
}

}  // namespace fiscal
