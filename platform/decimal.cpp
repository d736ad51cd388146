#include "platform/decimal.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "base/automation_error.h"

namespace fiscal {

namespace {

// An unsigned integer wide enough for every intermediate value: a 96-bit mantissa
// brought to another scale (times at most 10^28, below 2^94) and a sum of two of those.
class Wide {
 public:
  static constexpr int kWords = 7;

  Wide() = default;
  explicit Wide(const Decimal::Mantissa& m) {
    for (size_t i = 0; i < m.size(); ++i) w_[i] = m[i];
  }

  bool IsZero() const {
    return std::all_of(w_.begin(), w_.end(), [](uint32_t x) { return x == 0; });
  }
  // True when the value is below 2^96.
  bool FitsMantissa() const {
    return std::all_of(w_.begin() + 3, w_.end(), [](uint32_t x) { return x == 0; });
  }
  Decimal::Mantissa ToMantissa() const { return {w_[0], w_[1], w_[2]}; }
  bool Odd() const { return (w_[0] & 1u) != 0; }
  uint64_t Low64() const { return (uint64_t{w_[1]} << 32) | w_[0]; }
  bool FitsUint64() const {
    return std::all_of(w_.begin() + 2, w_.end(), [](uint32_t x) { return x == 0; });
  }

  // *this = *this * mul + add. The callers keep the value far below 2^224.
  void MulAdd(uint32_t mul, uint32_t add) {
    uint64_t carry = add;
    for (uint32_t& x : w_) {
      const uint64_t t = uint64_t{x} * mul + carry;
      x = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  // *this /= d; returns the remainder.
  uint32_t DivSmall(uint32_t d) {
    uint64_t rem = 0;
    for (int i = kWords - 1; i >= 0; --i) {
      const uint64_t cur = (rem << 32) | w_[i];
      w_[i] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<uint32_t>(rem);
  }
  void Add(const Wide& o) {
    uint64_t carry = 0;
    for (int i = 0; i < kWords; ++i) {
      const uint64_t t = uint64_t{w_[i]} + o.w_[i] + carry;
      w_[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  // *this -= o, for o <= *this.
  void Sub(const Wide& o) {
    int64_t borrow = 0;
    for (int i = 0; i < kWords; ++i) {
      int64_t t = int64_t{w_[i]} - o.w_[i] - borrow;
      borrow = t < 0 ? 1 : 0;
      if (t < 0) t += int64_t{1} << 32;
      w_[i] = static_cast<uint32_t>(t);
    }
  }
  int Compare(const Wide& o) const {
    for (int i = kWords - 1; i >= 0; --i) {
      if (w_[i] != o.w_[i]) return w_[i] < o.w_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  std::array<uint32_t, kWords> w_{};
};

// Divides m by 10^count, rounding to nearest and an exact half to the even neighbour.
// `sticky` says that digits below the ones in m (already dropped) were not all zero.
void DropDigits(Wide& m, int64_t count, bool sticky) {
  if (count <= 0) return;
  uint32_t last = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (m.IsZero()) {  // every further digit is a leading zero
      sticky = sticky || last != 0;
      last = 0;
      break;
    }
    sticky = sticky || last != 0;
    last = m.DivSmall(10);
  }
  if (last > 5 || (last == 5 && (sticky || m.Odd()))) m.MulAdd(1, 1);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Digits kept exactly while reading; every further digit only counts and marks the
// rounding. 40 digits are more than any mantissa holds (2^96 has 29).
constexpr int kKeptDigits = 40;
// The exponent's digits are read up to this size and no further. It is far beyond the
// length of any text, so a capped exponent still outweighs every count of digits it is
// combined with: the value is 0 or an overflow, as it is with the exponent written.
constexpr int64_t kExponentCap = 1'000'000'000'000'000;

// The value (-1)^negative * m / 10^scale (scale may be negative; `sticky` as for
// DropDigits), brought to the nearest Decimal. Raises error 6 when its integer part does
// not fit.
Decimal Make(Wide m, int64_t scale, bool negative, bool sticky) {
  if (m.IsZero()) return Decimal();  // digits below m are below half of 10^-28 then
  while (scale < 0) {
    if (!m.FitsMantissa()) RaiseOverflow();
    m.MulAdd(10, 0);
    ++scale;
  }
  // How many digits must go: enough for the scale limit and for the mantissa to fit.
  int64_t drop = std::max<int64_t>(0, scale - Decimal::kMaxScale);
  Wide t = m;
  for (int64_t i = 0; i < drop && !t.IsZero(); ++i) t.DivSmall(10);
  while (!t.FitsMantissa()) {
    t.DivSmall(10);
    ++drop;
  }
  if (drop > scale) RaiseOverflow();
  DropDigits(m, drop, sticky);
  scale -= drop;
  if (!m.FitsMantissa()) {  // rounding up carried into bit 96; the value is 2^96 now
    if (scale == 0) RaiseOverflow();
    DropDigits(m, 1, false);
    --scale;
  }
  return Decimal::FromParts(m.ToMantissa(), static_cast<int>(scale), negative);
}

// m * 10^by.
Wide Rescaled(const Decimal::Mantissa& m, int by) {
  Wide w(m);
  for (int i = 0; i < by; ++i) w.MulAdd(10, 0);
  return w;
}

}  // namespace

Decimal::Decimal(int64_t value) {
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  mantissa_ = {static_cast<uint32_t>(magnitude), static_cast<uint32_t>(magnitude >> 32), 0};
  negative_ = value < 0;
}

Decimal Decimal::FromParts(const Mantissa& mantissa, int scale, bool negative) {
  if (scale < 0 || scale > kMaxScale) throw std::invalid_argument("decimal scale out of range");
  Decimal d;
  d.mantissa_ = mantissa;
  d.scale_ = scale;
  d.negative_ = negative && !d.IsZero();
  return d;
}

Decimal Decimal::Parse(const Text& text, const NumberFormat& format) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && IsBlank(text[i])) ++i;

  bool negative = false;
  bool signed_ = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    signed_ = true;
    ++i;
    while (i < n && IsBlank(text[i])) ++i;
  }

  Wide m;
  int kept = 0;          // significant digits held in m
  int64_t beyond = 0;    // significant digits read but not held
  int64_t fraction = 0;  // digits after the decimal separator
  bool sticky = false;   // a digit not held was not zero
  bool any_digit = false;
  bool in_fraction = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      any_digit = true;
      if (in_fraction) ++fraction;
      if (kept == 0 && c == '0') continue;  // a leading zero
      if (kept < kKeptDigits) {
        m.MulAdd(10, static_cast<uint32_t>(c - '0'));
        ++kept;
      } else {
        sticky = sticky || c != '0';
        ++beyond;
      }
    } else if (c == format.decimal && !in_fraction) {
      in_fraction = true;
    } else if (c == format.group && !in_fraction) {
      // a group separator: skipped
    } else {
      break;
    }
  }
  if (!any_digit) RaiseTypeMismatch();

  int64_t exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    size_t j = i + 1;
    bool exponent_negative = false;
    if (j < n && (text[j] == '+' || text[j] == '-')) {
      exponent_negative = text[j] == '-';
      ++j;
    }
    if (j >= n || !IsDigit(text[j])) RaiseTypeMismatch();
    for (; j < n && IsDigit(text[j]); ++j) {
      exponent = std::min(kExponentCap, exponent * 10 + (text[j] - '0'));
    }
    if (exponent_negative) exponent = -exponent;
    i = j;
  }

  if (!signed_ && i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  while (i < n && IsBlank(text[i])) ++i;
  if (i != n) RaiseTypeMismatch();

  // value = m * 10^(beyond - fraction + exponent), rounded with `sticky`. The exponent is
  // combined with the counts of digits first; only the scale that results is judged.
  const int64_t scale = fraction - beyond - exponent;
  return Make(m, scale, negative, sticky);
}

Text Decimal::ToText(const NumberFormat& format) const {
  Wide w(mantissa_);
  Text digits;  // least significant first
  do {
    digits += static_cast<char>('0' + w.DivSmall(10));
  } while (!w.IsZero());
  while (digits.size() < static_cast<size_t>(scale_) + 1) digits += '0';
  std::reverse(digits.begin(), digits.end());

  Text out = negative() ? "-" : "";
  const size_t int_len = digits.size() - static_cast<size_t>(scale_);
  out.append(digits, 0, int_len);
  Text frac = digits.substr(int_len);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) {
    out += format.decimal;
    out += frac;
  }
  return out;
}

Decimal Decimal::operator+(const Decimal& other) const {
  const int scale = std::max(scale_, other.scale_);
  Wide a = Rescaled(mantissa_, scale - scale_);
  Wide b = Rescaled(other.mantissa_, scale - other.scale_);
  const bool a_neg = negative();
  const bool b_neg = other.negative();
  if (a_neg == b_neg) {
    a.Add(b);
    return Make(a, scale, a_neg, false);
  }
  if (a.Compare(b) >= 0) {
    a.Sub(b);
    return Make(a, scale, a_neg, false);
  }
  b.Sub(a);
  return Make(b, scale, b_neg, false);
}

int32_t Decimal::ToInt32() const {
  Wide w(mantissa_);
  DropDigits(w, scale_, false);
  const uint64_t limit = negative() ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (!w.FitsUint64() || w.Low64() > limit) RaiseOverflow();
  const int64_t v = static_cast<int64_t>(w.Low64());
  return static_cast<int32_t>(negative() ? -v : v);
}

bool Decimal::operator==(const Decimal& other) const {
  if (IsZero() || other.IsZero()) return IsZero() && other.IsZero();
  if (negative() != other.negative()) return false;
  const int scale = std::max(scale_, other.scale_);
  return Rescaled(mantissa_, scale - scale_)
             .Compare(Rescaled(other.mantissa_, scale - other.scale_)) == 0;
}

}  // namespace fiscal
