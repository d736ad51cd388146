/*
 * Splits a command body into its command byte and numbered fields, and turns the texts of those
 * fields into numbers and times, or times back into fields. ReadBody runs once per command; the
 * parsers then take one field each. They answer unusable text with an empty optional, so the
 * choice of refusal stays with the caller. No function here keeps state between calls.
 */
#include "sim/command_fields.h"

#include <cstdio>

#include "link/frame.h"

namespace fiscal::sim {

std::string CommandBody::Field(std::size_t n) const {
  if (n == 0 || n > fields.size()) return {};
  const std::string& f = fields[n - 1];
  // Only this accessor hides the mark; code that must tell it from an empty field reads `fields`
  // directly.
  return f == std::string(1, kDEL) ? std::string() : f;
}

std::optional<CommandBody> ReadBody(std::string_view body) {
  if (body.empty()) return std::nullopt;
  CommandBody read;
  read.command = body.front();
  body.remove_prefix(1);
  if (!body.empty() && body.front() == kFS) {
    body.remove_prefix(1);
    // Each FS starts a field, so a trailing one adds an empty field: FS "a" FS gives two, "a" and
    // "".
    while (true) {
      const std::size_t fs = body.find(kFS);
      read.fields.emplace_back(body.substr(0, fs));
      if (fs == std::string_view::npos) break;
      body.remove_prefix(fs + 1);
    }
  } else if (!body.empty()) {
    read.raw = std::string(body);
  }
  return read;
}

std::optional<int64_t> Digits(std::string_view text, std::size_t max_digits, bool signed_ok) {
  bool negative = false;
  if (signed_ok && !text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Leading zeros count towards the limit, the minus sign does not.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<int64_t> DecimalText(std::string_view text, int decimals) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t separator = text.find_first_of(",.");
  std::string_view whole = text.substr(0, separator);
  std::string_view fraction =
      separator == std::string_view::npos ? std::string_view() : text.substr(separator + 1);
  if ((whole.empty() && fraction.empty()) || whole.size() > 12 ||
      fraction.size() > static_cast<std::size_t>(decimals)) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Missing decimals are filled with zeros, so the result has one fixed scale: "0,5" with two
  // decimals gives 50. A second separator lands in `fraction` and fails the digit test.
  for (int i = 0; i < decimals; ++i) {
    const char c = i < static_cast<int>(fraction.size()) ? fraction[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<int64_t> WrittenAmount(std::string_view text) {
  const std::size_t last = text.find_last_of(",.");
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "1.234,56" becomes "1234,56" and gives 123456. In "1,234" three digits follow the separator,
    // so it is dropped and the result is 123400.
    if (i == last && text.size() - last - 1 <= 2) {
      digits += ',';
    } else if (text[i] != ',' && text[i] != '.') {
      digits += text[i];
    }
  }
  return DecimalText(digits, 2);
}

std::tm Broken(WallSeconds t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // The local offset is already inside `t`; localtime_r would apply it a second time.
  gmtime_r(&tt, &tm);
  return tm;
}

std::optional<WallSeconds> ParseDateTime(std::string_view date, std::string_view time) {
  const auto d = Digits(date, 6, false);
  const auto t = Digits(time, 6, false);
  if (!d || !t || date.size() != 6 || time.size() != 6) return std::nullopt;
  std::tm tm{};
  tm.tm_year = 100 + static_cast<int>(*d / 10000);
  tm.tm_mon = static_cast<int>(*d / 100 % 100) - 1;
  tm.tm_mday = static_cast<int>(*d % 100);
  tm.tm_hour = static_cast<int>(*t / 10000);
  tm.tm_min = static_cast<int>(*t / 100 % 100);
  tm.tm_sec = static_cast<int>(*t % 100);
  // timegm normalises what does not exist, turning "260231" into 3 March. The comparison with the
  // untouched `tm` catches that, so `check` must be a copy.
  std::tm check = tm;
  const WallSeconds seconds = timegm(&check);
  if (check.tm_year != tm.tm_year || check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday ||
      check.tm_hour != tm.tm_hour || check.tm_min != tm.tm_min || check.tm_sec != tm.tm_sec) {
    return std::nullopt;
  }
  return seconds;
}

std::optional<WallSeconds> ParseDate(std::string_view date) {
  return ParseDateTime(date, "000000");
}

std::string DateField(WallSeconds t) {
  const std::tm tm = Broken(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  return buffer;
}

std::string TimeField(WallSeconds t) {
  const std::tm tm = Broken(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

}  // namespace fiscal::sim
