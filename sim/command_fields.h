#pragma once
// How the virtual printer reads a command body: the command byte, then FS and each field
// (or, for a few commands, bytes that follow the command byte without FS); and the texts
// its fields hold: digit strings, decimals as a host types them, dates and times.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fiscal::sim {

// Seconds of a wall clock, counted as if it were UTC (so that breaking it down gives
// the local date and time it stands for).
using WallSeconds = int64_t;

struct CommandBody {
  char command = 0;
  std::vector<std::string> fields;
  std::string raw;  // bytes that follow the command byte without FS

  // The field with number n (1-based); the empty-field mark reads as empty, and so does
  // a field that is not there.
  std::string Field(std::size_t n) const;
  bool FieldCount(std::size_t least, std::size_t most) const {
    return fields.size() >= least && fields.size() <= most;
  }
  // A trailing field that may be absent, empty or the empty-field mark.
  bool EmptyOrAbsent(std::size_t n) const { return Field(n).empty(); }
  // The command byte alone.
  bool Bare() const { return fields.empty() && raw.empty(); }
};

// Nothing for an empty body.
std::optional<CommandBody> ReadBody(std::string_view body);

// Digits only (at most `max_digits`), with a minus sign in front when `signed_ok`.
std::optional<int64_t> Digits(std::string_view text, std::size_t max_digits, bool signed_ok);
// A decimal as a host types it ("10", "0,5", "-2.25"), in units of 10^-decimals.
std::optional<int64_t> DecimalText(std::string_view text, int decimals);
// An amount as a person writes it on a cheque ("1.234,56", "1,234.5", "1234"), in cents:
// the last separator followed by one or two digits is the decimal one, any other
// separator groups thousands.
std::optional<int64_t> WrittenAmount(std::string_view text);

// A printer time broken down into its date and time of day.
std::tm Broken(WallSeconds t);
// "AAMMDD" and "HHMMSS" read as a printer time; nothing for a date or time that does not
// exist.
std::optional<WallSeconds> ParseDateTime(std::string_view date, std::string_view time);
// The date "AAMMDD" of a report's range: 00:00:00 of that day.
std::optional<WallSeconds> ParseDate(std::string_view date);
// "AAMMDD" and "HHMMSS" of a printer time.
std::string DateField(WallSeconds t);
std::string TimeField(WallSeconds t);

}  // namespace fiscal::sim
