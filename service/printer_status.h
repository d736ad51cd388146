#pragma once
// What the printer's answers say, in named form: the conditions of its status words
// and of the status request's fields (through the printer's profile), and why it
// refused a command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/status_bits.h"

#include "service/config.h"

namespace fiscal::service {

struct StatusWords {
  uint16_t printer = 0;
  uint16_t fiscal = 0;
  // The top bit of either word: the printer is in error, or it refused the command.
  bool refused() const {
    return (printer & printer_bit::kError) != 0 || (fiscal & fiscal_bit::kRefused) != 0;
  }
};

// A command refused only because the printer is out of paper or its cover is open (and
// for no reason of the command's own: a field, the amounts, the payment, the order): the
// same command goes through once the condition clears. A mechanical error is not waited
// for.
bool RefusedOnlyForPaperOrCover(const StatusWords& words);
// A fiscal receipt, credit note or non-fiscal document is open.
bool DocumentOpen(const StatusWords& words);
// Paper out, the cover open or a mechanical error: the printer prints nothing.
bool PrinterHeld(const StatusWords& words);

// Fields 1 and 2 of a reply; nullopt when they are not four hexadecimal digits each.
std::optional<StatusWords> ReadStatusWords(const std::vector<std::string>& fields);

// The reply's fields 1 to 15 (index 0 unused), as the control split them.
using ReplyFields = std::vector<std::string>;

// A condition of the printer one bit of a status word names.
struct NamedCondition {
  const char* name;  // "paper_out", ...
  enum Word { kPrinter, kFiscal } word;
  uint16_t bit;
};
// Every one of them, in the order the API lists them.
const NamedCondition* NamedConditionsBegin();
const NamedCondition* NamedConditionsEnd();
bool Holds(const StatusWords& words, const NamedCondition& condition);

// The named conditions: paper_out, paper_low, cover_open, mechanical_error, drawer_open,
// closing_due, memory_nearly_full, memory_full, slip_active, and "document" (open, its
// kind, number, amount to pay and paid) where the profile answers them.
nlohmann::json Conditions(const StatusWords& words, const ReplyFields& status_fields,
                          const PrinterProfile& profile);

// A text of decimal digits alone (a counter, a date) as a number; none for anything else
// or more than 18 digits.
inline std::optional<uint64_t> DigitsNumber(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}
// The counter `name` of `counters` (as Counters gives them) as a number; none where it is
// missing or not digits alone.
std::optional<uint64_t> CounterNumber(const nlohmann::json& counters, const char* name);

// The status request's counters by the profile's names ("last_receipt": "00000012").
nlohmann::json Counters(const ReplyFields& status_fields, const PrinterProfile& profile);

// Why the printer refused a command: a code and a sentence. `document_open` tells a
// refusal because a document is open from another refusal of the state.
struct Refusal {
  std::string code;  // paper_out, cover_open, mechanical_error, closing_due, memory_full,
                     // document_open, not_allowed_now, unknown_rate, bad_field,
                     // out_of_range, not_paid, unknown_command, bad_frame, refused
  std::string text;
  int http_status = 409;  // 409 for the printer's state, 422 for what was asked
};
Refusal RefusalOf(const StatusWords& words, bool document_open, const std::string& member);

}  // namespace fiscal::service
