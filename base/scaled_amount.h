#pragma once
// Fixed-point amounts scaled as the printer scales them. Needs 128-bit integers: the
// virtual printer and the receipt service are built natively.
#include <cstdint>

namespace fiscal {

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
