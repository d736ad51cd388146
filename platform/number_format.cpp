#include "platform/number_format.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace fiscal {

namespace {

// The process-wide format, both separators packed into one word so that a reader on
// another apartment's thread never sees half of an update.
uint16_t Pack(const NumberFormat& f) {
  return static_cast<uint16_t>((static_cast<unsigned char>(f.decimal) << 8) |
                               static_cast<unsigned char>(f.group));
}

NumberFormat Unpack(uint16_t packed) {
  NumberFormat f;
  f.decimal = static_cast<char>(packed >> 8);
  f.group = static_cast<char>(packed & 0xFF);
  return f;
}

std::atomic<uint16_t>& Format() {
  static std::atomic<uint16_t> format{Pack(NumberFormat{})};
  return format;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

NumberFormat CurrentNumberFormat() {
  return Unpack(Format().load(std::memory_order_relaxed));
}

void SetNumberFormat(const NumberFormat& format) {
  Format().store(Pack(format), std::memory_order_relaxed);
}

// The text is taken apart by hand and rebuilt as a plain "[-]digits[.digits][e[-]digits]"
// that std::from_chars reads without any locale, so the result does not depend on the
// C library's own number settings.
//
// Accepted, in order: blanks; one sign ("+" or "-"); blanks; the integer digits, among
// which the group separator may stand anywhere; the decimal separator and the fraction
// digits; an exponent "e" or "E" with an optional sign and at least one digit; a
// trailing sign when there was no leading one; blanks. At least one digit must stand
// before or after the decimal separator. Anything else is not a number.
std::optional<double> ParseDouble(const Text& text, const NumberFormat& format, bool* overflow) {
  if (overflow != nullptr) *overflow = false;
  const size_t n = text.size();
  size_t i = 0;
  bool negative = false;
  bool signed_ = false;

  while (i < n && IsBlank(text[i])) ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    signed_ = true;
    ++i;
    while (i < n && IsBlank(text[i])) ++i;
  }

  std::string mantissa;  // digits only, the decimal point kept as '.'
  mantissa.reserve(n);
  size_t digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      mantissa += c;
      ++digits;
    } else if (c == format.decimal && !point) {
      mantissa += '.';
      point = true;
    } else if (c == format.group && !point) {
      // group separators are not checked for position, as the automation conversion
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;

  std::string exponent;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      if (text[i] == '-') exponent += '-';
      ++i;
    }
    size_t exp_digits = 0;
    while (i < n && IsDigit(text[i])) {
      exponent += text[i++];
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
  }

  if (!signed_ && i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  while (i < n && IsBlank(text[i])) ++i;
  if (i != n) return std::nullopt;

  // A zero mantissa is zero whatever the exponent says (and never a negative zero).
  if (mantissa.find_first_not_of("0.") == std::string::npos) return 0.0;

  std::string plain;
  plain.reserve(mantissa.size() + exponent.size() + 2);
  if (negative) plain += '-';
  plain += mantissa;
  if (!exponent.empty()) {
    plain += 'e';
    plain += exponent;
  }

  double value = 0.0;
  const char* first = plain.data();
  const char* last = plain.data() + plain.size();
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Either too large or too small for a double. Too small reads as zero; too large
    // is the overflow the conversion reports. The order of magnitude tells them apart:
    // the position of the first significant digit against the point, plus the exponent.
    const size_t dot = mantissa.find('.');
    const size_t int_len = dot == std::string::npos ? mantissa.size() : dot;
    const size_t first_sig = mantissa.find_first_not_of("0.");
    long long magnitude = first_sig < int_len ? static_cast<long long>(int_len - first_sig)
                                              : -static_cast<long long>(first_sig - int_len - 1);
    // The exponent text may be very long; anything beyond this bound is decided anyway.
    long long exp_value = 0;
    const bool exp_negative = !exponent.empty() && exponent[0] == '-';
    for (char c : exponent) {
      if (!IsDigit(c)) continue;
      if (exp_value < 100000000) exp_value = exp_value * 10 + (c - '0');
    }
    magnitude += exp_negative ? -exp_value : exp_value;
    if (magnitude > 0) {
      if (overflow != nullptr) *overflow = true;
      return std::nullopt;
    }
    return 0.0;
  }
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  if (std::isinf(value)) {
    if (overflow != nullptr) *overflow = true;
    return std::nullopt;
  }
  return value;
}

// Fifteen significant digits, rounded; trailing zeros of the fraction dropped; plain
// notation for decimal exponents from -4 to 14 (0.0001 to 999999999999999), otherwise "d.dddE+xx"
// with at least two exponent digits ("1E+15", "1.5E-07", "1E+100"). Zero, negative zero included,
// is "0".
Text FormatDouble(double value, const NumberFormat& format) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0.0) return "0";

  char buf[64];
  const auto result =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  const std::string sci(buf, result.ptr);  // "-d.ddddddddddddddde+XX"

  const bool negative = sci[0] == '-';
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t k = negative ? 1 : 0; k < e; ++k) {
    if (IsDigit(sci[k])) digits += sci[k];
  }
  const int exponent = std::atoi(sci.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  Text out;
  if (negative) out += '-';
  if (exponent < -4 || exponent >= 15) {
    out += digits[0];
    if (digits.size() > 1) {
      out += format.decimal;
      out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += '0';
    out += format.decimal;
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const size_t int_len = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out.append(digits, 0, int_len);
      out += format.decimal;
      out.append(digits, int_len, std::string::npos);
    }
  }
  return out;
}

}  // namespace fiscal
