/*
 * Converts between decimal strings and whole integer units without floating point, so binary
 * rounding never touches an amount. Input is checked character by character while its digits
 * accumulate, and malformed text yields nullopt, not a partial value. On the way out, a power of
 * ten splits the units into whole part and fraction; a printer's reply takes the same path once
 * its digits are read.
 */
#include "service/amount.h"

namespace fiscal::service {

namespace {

int64_t PowerOfTen(int n) {
  int64_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

}  // namespace

std::optional<int64_t> ParseAmount(std::string_view text, const AmountRule& rule) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    if (!rule.negative) return std::nullopt;
    negative = true;
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || whole.size() > static_cast<std::size_t>(rule.max_whole_digits)) {
    return std::nullopt;
  }
  // A point needs at least one digit after it: "3." is refused while "3" passes.
  if (point != std::string_view::npos &&
      (fraction.empty() || fraction.size() > static_cast<std::size_t>(rule.decimals))) {
    return std::nullopt;
  }
  int64_t units = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    units = units * 10 + (c - '0');
  }
  // Missing decimals count as zeros, so "12.5" with scale 2 grows from 12 to 125 to 1250.
  for (int i = 0; i < rule.scale; ++i) {
    const char c = i < static_cast<int>(fraction.size()) ? fraction[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    units = units * 10 + (c - '0');
  }
  return negative ? -units : units;
}

std::string MemberAmount(int64_t units, int scale) {
  const bool negative = units < 0;
  const int64_t magnitude = negative ? -units : units;
  const int64_t unit = PowerOfTen(scale);
  std::string fraction = std::to_string(magnitude % unit);
  // The remainder has lost its leading zeros, so they are put back: 5 units at scale 2 leave "5",
  // which becomes "05" and is returned as ".05".
  fraction.insert(0, static_cast<std::size_t>(scale) - fraction.size(), '0');
  const int64_t whole = magnitude / unit;
  return (negative ? "-" : "") + (whole == 0 ? std::string() : std::to_string(whole)) + "." +
         fraction;
}

std::string AmountText(int64_t units, int scale) {
  const bool negative = units < 0;
  const int64_t magnitude = negative ? -units : units;
  const int64_t unit = PowerOfTen(scale);
  std::string fraction = std::to_string(magnitude % unit);
  fraction.insert(0, static_cast<std::size_t>(scale) - fraction.size(), '0');
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / unit);
  if (scale > 0) text += "." + fraction;
  return text;
}

std::optional<std::string> ReplyAmount(std::string_view field, int scale) {
  bool negative = false;
  if (!field.empty() && field.front() == '-') {
    negative = true;
    field.remove_prefix(1);
  }
  // A lone "-" is empty by now and refused. Seventeen digits stay below the int64_t limit, so the
  // loop cannot overflow.
  if (field.empty() || field.size() > 17) return std::nullopt;
  int64_t units = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    units = units * 10 + (c - '0');
  }
  return AmountText(negative ? -units : units, scale);
}

}  // namespace fiscal::service
