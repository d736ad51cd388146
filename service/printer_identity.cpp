/*
 * Compares two sets of counters, the journal's and the printer's, and merges two records of one
 * printer. Both work on the serial and on the same list of running counters, and both pass over a
 * value that is missing or unreadable, so an incomplete answer never counts as a change.
 */
#include "service/printer_identity.h"

#include <cstdint>

#include "service/printer_status.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

// The counters that only ever go up on one printer.
constexpr const char* kRunningCounters[] = {"last_receipt", "last_credit_note", "last_non_fiscal",
                                            "last_closing"};

// Spaces around a serial are padding: " AB12 " and "AB12" compare equal. A missing, non-text or
// blank value gives "".
std::string Trimmed(const json& counters, const char* name) {
  if (!counters.is_object() || !counters.contains(name) || !counters[name].is_string()) return "";
  std::string text = counters[name].get<std::string>();
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<std::string> NotThePrinterKnown(const json& known, const json& now) {
  const std::string was = Trimmed(known, "serial");
  const std::string is = Trimmed(now, "serial");
  if (!was.empty() && !is.empty() && was != is)
    return "the printer answers the serial " + is + " where the journal knows " + was;
  for (const char* name : kRunningCounters) {
    const auto then = CounterNumber(known, name);
    const auto today = CounterNumber(now, name);
    // Only a lower number tells: with 12 known, 12 or 15 passes and 11 is reported.
    if (then && today && *today < *then) {
      return "the printer's " + std::string(name) + " is " + std::to_string(*today) +
             " where the journal holds " + std::to_string(*then) +
             " (a fiscal printer's counters never go back)";
    }
  }
  return std::nullopt;
}

json Highest(const json& first, const json& second) {
  json both = first.is_object() ? first : json::object();
  if (!second.is_object()) return both;
  if (Trimmed(both, "serial").empty() && !Trimmed(second, "serial").empty())
    both["serial"] = second["serial"];
  for (const char* name : kRunningCounters) {
    const auto a = CounterNumber(both, name);
    const auto b = CounterNumber(second, name);
    // The text is copied, not the number, so "00000015" over "00000012" keeps its zeros. On a tie
    // the first record's text stays.
    if (b && (!a || *b > *a)) both[name] = second[name];
  }
  return both;
}

}  // namespace fiscal::service
