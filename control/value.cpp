/*
 * Converts a Value to one wanted type by visiting whichever alternative it holds. Texts become
 * numbers through the current number format, and both integer widths share one template that
 * rounds and checks the range. A conversion that cannot succeed raises an automation error instead
 * of returning a clamped or partial result.
 */
#include "control/value.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "base/automation_error.h"
#include "base/rounding.h"
#include "platform/number_format.h"

namespace fiscal {

namespace {

// A text read as a number in the current format: error 13 when it is not one, error 6
// when it is too large for a double.
double NumberFromText(const Text& text) {
  bool overflow = false;
  const auto value = ParseDouble(text, CurrentNumberFormat(), &overflow);
  if (value) return *value;
  if (overflow) RaiseOverflow();
  RaiseTypeMismatch();
}

template <class Int>
Int IntegerFromDouble(double x) {
  static_assert(std::is_integral_v<Int>);
  // NaN compares false with both limits below, so without this test it would reach the cast, which
  // is undefined for it.
  if (std::isnan(x)) RaiseOverflow();
  // Rounding comes before the range check, so the limits apply to the result: for int16_t, 32767.4
  // gives 32767, while 32767.5 goes to the even 32768 and overflows. In the same way 2.5 gives 2
  // and 3.5 gives 4.
  const double r = RoundHalfEven(x);
  if (r < static_cast<double>(std::numeric_limits<Int>::min()) ||
      r > static_cast<double>(std::numeric_limits<Int>::max()))
    RaiseOverflow();
  return static_cast<Int>(r);
}

template <class Int>
Int ToInteger(const Value& v) {
  struct Visitor {
    Int operator()(std::monostate) const { return 0; }
    Int operator()(bool b) const { return b ? Int{-1} : Int{0}; }
    Int operator()(int16_t i) const { return static_cast<Int>(i); }
    Int operator()(int32_t i) const {
      // Matters for int16_t, where 40000 raises error 6 instead of wrapping; an int32_t target
      // always fits.
      if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max())
        RaiseOverflow();
      return static_cast<Int>(i);
    }
    Int operator()(double d) const { return IntegerFromDouble<Int>(d); }
    Int operator()(const Text& t) const { return IntegerFromDouble<Int>(NumberFromText(t)); }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace

bool ToBool(const Value& v) {
  struct Visitor {
    bool operator()(std::monostate) const { return false; }
    bool operator()(bool b) const { return b; }
    bool operator()(int16_t i) const { return i != 0; }
    bool operator()(int32_t i) const { return i != 0; }
    bool operator()(double d) const { return d != 0.0; }
    bool operator()(const Text& t) const {
      // The words are tried before the number. A numeric text is not rounded, so 0.3 is True here
      // although ToInt16 makes it 0.
      if (EqualsIgnoringCase(t, "True") || EqualsIgnoringCase(t, "#TRUE#")) return true;
      if (EqualsIgnoringCase(t, "False") || EqualsIgnoringCase(t, "#FALSE#")) return false;
      return NumberFromText(t) != 0.0;
    }
  };
  return std::visit(Visitor{}, v);
}

int16_t ToInt16(const Value& v) {
  return ToInteger<int16_t>(v);
}

int32_t ToInt32(const Value& v) {
  return ToInteger<int32_t>(v);
}

double ToDouble(const Value& v) {
  struct Visitor {
    double operator()(std::monostate) const { return 0.0; }
    double operator()(bool b) const { return b ? -1.0 : 0.0; }
    double operator()(int16_t i) const { return i; }
    double operator()(int32_t i) const { return i; }
    double operator()(double d) const { return d; }
    double operator()(const Text& t) const { return NumberFromText(t); }
  };
  return std::visit(Visitor{}, v);
}

Text ToText(const Value& v) {
  struct Visitor {
    Text operator()(std::monostate) const { return Text(); }
    // ToBool reads both words back.
    Text operator()(bool b) const { return b ? "True" : "False"; }
    Text operator()(int16_t i) const { return std::to_string(i); }
    Text operator()(int32_t i) const { return std::to_string(i); }
    Text operator()(double d) const { return FormatDouble(d, CurrentNumberFormat()); }
    Text operator()(const Text& t) const { return t; }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace fiscal
