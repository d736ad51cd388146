#pragma once
// An exact decimal number, as the automation Decimal type holds one.
//
// The value is (-1)^negative * mantissa / 10^scale, with a mantissa below 2^96 and a
// scale from 0 to 28: up to 28 or 29 significant digits, nothing lost to binary
// fractions. The control reads printer fields and percentages as such numbers, adds them
// exactly and brings a sum to a 32-bit integer.
//
// Reading (Parse) follows the automation text-to-Decimal conversion in the given number
// format, with the same syntax as ParseDouble (platform/number_format.h):
//   - blanks (space, tab, CR, LF, VT, FF) before and after the number;
//   - an optional leading "+" or "-", blanks allowed after it;
//   - digits, with the format's group separator allowed anywhere before the decimal
//     separator (it is skipped, its position is not checked);
//   - an optional decimal separator with more digits (at least one digit in all);
//   - an optional exponent: "E" or "e", an optional sign and digits;
//   - a trailing "+" or "-" when there was no leading sign.
// Currency symbols, parentheses and hexadecimal or octal forms are not accepted. A
// number with more digits than fit (mantissa below 2^96, scale at most 28) is rounded to
// the nearest value that fits, an exact half to the even neighbour (digits beyond the
// first 40 significant ones still count for that rounding); a value too small to show at
// scale 28 becomes 0.
//
// Failures are the platform's conversion errors: a text that is not a number raises
// error 13 (type mismatch), a value whose integer part does not fit raises error 6
// (overflow).
#include <array>
#include <cstdint>

#include "base/text.h"
#include "platform/number_format.h"

namespace fiscal {

class Decimal {
 public:
  // The three 32-bit words of the mantissa, least significant first.
  using Mantissa = std::array<uint32_t, 3>;

  Decimal() = default;  // zero
  // A whole number.
  explicit Decimal(int64_t value);
  // From its parts; a scale outside 0..28 throws std::invalid_argument.
  static Decimal FromParts(const Mantissa& mantissa, int scale, bool negative);

  // Raises error 13 or error 6 as above.
  static Decimal Parse(const Text& text, const NumberFormat& format);

  // Plain text: an optional "-", the digits of the integer part without leading zeros
  // ("0" when it is zero), and only if a fraction remains the format's decimal
  // separator and the fraction without trailing zeros. No exponent, no group separators.
  Text ToText(const NumberFormat& format) const;

  // Exact sum; when the exact sum needs more than 96 bits the fraction is rounded (half
  // to even) until it fits. Raises error 6 when the integer part does not fit.
  Decimal operator+(const Decimal& other) const;
  Decimal& operator+=(const Decimal& other) { return *this = *this + other; }

  // To the nearest 32-bit signed integer, an exact half to the even neighbour. Raises
  // error 6 outside the range of that type.
  int32_t ToInt32() const;

  bool IsZero() const { return mantissa_[0] == 0 && mantissa_[1] == 0 && mantissa_[2] == 0; }
  bool negative() const { return negative_ && !IsZero(); }
  int scale() const { return scale_; }
  const Mantissa& mantissa() const { return mantissa_; }

  // Same value, whatever the scale (1.50 equals 1.5).
  bool operator==(const Decimal& other) const;
  bool operator!=(const Decimal& other) const { return !(*this == other); }

  static constexpr int kMaxScale = 28;

 private:
  Mantissa mantissa_{};
  int scale_ = 0;
  bool negative_ = false;
};

}  // namespace fiscal
