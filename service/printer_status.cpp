/*
 * Turns a printer's raw reply into named conditions, counters and reasons for a refusal.
 * ReadStatusWords makes the two bit words out of reply fields 1 and 2, and the tests, Conditions
 * and RefusalOf work from those words. The remaining values are found through the profile's field
 * numbers, and one the reply does not hold is left out of the JSON instead of being shown as zero
 * or empty. Nothing here keeps state between calls.
 */
#include "service/printer_status.h"

#include <iterator>

#include "link/status_bits.h"
#include "service/amount.h"

namespace fiscal::service {

namespace {

// Each digit moves the earlier ones up four bits: "80a1" goes 0x8, 0x80, 0x80A, 0x80A1. Exactly
// four digits of either case are taken, so the value always fits 16 bits.
std::optional<uint16_t> Hex4(const std::string& text) {
  if (text.size() != 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return static_cast<uint16_t>(value);
}

// A number of 0 or less, or past the end of a short reply, gives the empty text. That text is
// static because a reference to it is returned.
const std::string& FieldOf(const ReplyFields& fields, int n) {
  static const std::string kNone;
  return n > 0 && static_cast<std::size_t>(n) < fields.size() ? fields[static_cast<std::size_t>(n)]
                                                              : kNone;
}

// The conditions the status words name, as the API and the metrics name them.
constexpr NamedCondition kNamedConditions[] = {
    {"mechanical_error", NamedCondition::kPrinter, printer_bit::kMechanicalError},
    {"cover_open", NamedCondition::kPrinter, printer_bit::kCoverOpen},
    {"paper_out", NamedCondition::kPrinter, printer_bit::kPaperOut},
    {"paper_low", NamedCondition::kPrinter, printer_bit::kPaperLow},
    {"slip_active", NamedCondition::kPrinter, printer_bit::kSlipActive},
    {"drawer_open", NamedCondition::kPrinter, printer_bit::kDrawerOpen},
    {"closing_due", NamedCondition::kFiscal, fiscal_bit::kClosingDue},
    {"memory_nearly_full", NamedCondition::kFiscal, fiscal_bit::kMemoryAlmostFull},
    {"memory_full", NamedCondition::kFiscal, fiscal_bit::kMemoryFull},
};

}  // namespace

std::optional<StatusWords> ReadStatusWords(const std::vector<std::string>& fields) {
  // Index 0 is unused, so both words are there only from three entries up.
  if (fields.size() < 3) return std::nullopt;
  const auto p = Hex4(fields[1]);
  const auto f = Hex4(fields[2]);
  if (!p || !f) return std::nullopt;
  return StatusWords{*p, *f};
}

const NamedCondition* NamedConditionsBegin() {
  return std::begin(kNamedConditions);
}

const NamedCondition* NamedConditionsEnd() {
  return std::end(kNamedConditions);
}

// The same bit value can mean different things in the two words, so the condition's own word is
// chosen before masking.
bool Holds(const StatusWords& w, const NamedCondition& c) {
  return ((c.word == NamedCondition::kPrinter ? w.printer : w.fiscal) & c.bit) != 0;
}

nlohmann::json Conditions(const StatusWords& w, const ReplyFields& fields,
                          const PrinterProfile& profile) {
  nlohmann::json c;
  for (const NamedCondition& named : kNamedConditions) c[named.name] = Holds(w, named);
  nlohmann::json doc;
  const bool fiscal_open = (w.fiscal & fiscal_bit::kReceiptOpen) != 0;
  const bool non_fiscal_open = (w.fiscal & fiscal_bit::kNonFiscalOpen) != 0;
  doc["open"] = fiscal_open || non_fiscal_open;
  // A fiscal document goes first: should both open bits be set, the kind is "receipt" or
  // "credit_note", never "document". The credit note and payment bits are read only here, so
  // neither is reported with no fiscal document open.
  if (fiscal_open) {
    doc["kind"] = (w.fiscal & fiscal_bit::kCreditNote) != 0 ? "credit_note" : "receipt";
    doc["payment_made"] = (w.fiscal & fiscal_bit::kPaymentMade) != 0;
  } else if (non_fiscal_open) {
    doc["kind"] = "document";
  }
  // With nothing open, the document holds "open": false alone, even if the reply still carries a
  // number or amounts.
  if (fiscal_open || non_fiscal_open) {
    const std::string& number = FieldOf(fields, profile.Field("document_number"));
    if (!number.empty()) doc["number"] = number;
    for (const char* name : {"amount_to_pay", "paid"}) {
      const auto amount =
          ReplyAmount(FieldOf(fields, profile.Field(name)), profile.amount_decimals);
      if (amount) doc[name] = *amount;
    }
  }
  c["document"] = doc;
  return c;
}

// The two amounts are converted with the profile's decimals; every other field stays text as the
// printer sent it, leading zeros included. CounterNumber relies on that, as it reads strings only.
nlohmann::json Counters(const ReplyFields& fields, const PrinterProfile& profile) {
  nlohmann::json c = nlohmann::json::object();
  for (const auto& [name, n] : profile.status_fields) {
    const std::string& value = FieldOf(fields, n);
    if (name == "amount_to_pay" || name == "paid") {
      const auto amount = ReplyAmount(value, profile.amount_decimals);
      if (amount) c[name] = *amount;
    } else if (!value.empty()) {
      c[name] = value;
    }
  }
  return c;
}

bool RefusedOnlyForPaperOrCover(const StatusWords& w) {
  // What the printer says when a command was refused for its fields, its order or the
  // amounts: any of these, and the command itself was at fault.
  constexpr uint16_t kCommandsOwn = fiscal_bit::kUnknownCommand | fiscal_bit::kBadField |
                                    fiscal_bit::kOutOfRange | fiscal_bit::kNotPaid |
                                    fiscal_bit::kMemoryFull | fiscal_bit::kBadFrame;
  // Paper out with the refused bit gives true; add kBadField or a mechanical error and it gives
  // false, since clearing the paper would not be enough. Without the refused bit it is false
  // whatever the printer word says.
  return (w.fiscal & fiscal_bit::kRefused) != 0 &&
         (w.printer & (printer_bit::kPaperOut | printer_bit::kCoverOpen)) != 0 &&
         (w.printer & printer_bit::kMechanicalError) == 0 && (w.fiscal & kCommandsOwn) == 0;
}

bool DocumentOpen(const StatusWords& w) {
  return (w.fiscal & (fiscal_bit::kReceiptOpen | fiscal_bit::kNonFiscalOpen)) != 0;
}

bool PrinterHeld(const StatusWords& w) {
  return (w.printer &
          (printer_bit::kMechanicalError | printer_bit::kCoverOpen | printer_bit::kPaperOut)) != 0;
}

// The first matching bit decides, so the order of the tests is the order of importance: the
// printer's physical state, then its memory and closing, then the command itself. Paper out
// together with a bad field gives paper_out and 409, not bad_field and 422. The words are taken to
// be those of a refusal; that is not checked here.
Refusal RefusalOf(const StatusWords& w, bool document_open, const std::string& member) {
  if (w.printer & printer_bit::kPaperOut) return {"paper_out", "the printer is out of paper", 409};
  if (w.printer & printer_bit::kCoverOpen)
    return {"cover_open", "the printer's cover is open", 409};
  if (w.printer & printer_bit::kMechanicalError)
    return {"mechanical_error", "the printer has a mechanical error", 409};
  if (w.fiscal & fiscal_bit::kMemoryFull) return {"memory_full", "the fiscal memory is full", 409};
  if (w.fiscal & fiscal_bit::kClosingDue) {
    return {"closing_due", "a daily closing (Z) is due before the next receipt", 409};
  }
  if (w.fiscal & fiscal_bit::kBadFrame)
    return {"bad_frame", "the printer received a damaged frame", 409};
  if (w.fiscal & fiscal_bit::kUnknownCommand)
    return {"unknown_command", "the printer does not know " + member, 422};
  if (w.fiscal & fiscal_bit::kBadField) {
    // A refused field of an Item is reported as its rate, with a question mark in the text because
    // the bit does not say which field it was.
    if (member == "Item")
      return {"unknown_rate", "the printer refused the item's fields (its rate?)", 422};
    return {"bad_field", "the printer refused a field of " + member, 422};
  }
  if (w.fiscal & fiscal_bit::kOutOfRange)
    return {"out_of_range", "an amount is out of the printer's range", 422};
  if (w.fiscal & fiscal_bit::kNotPaid) return {"not_paid", "the receipt is not paid in full", 422};
  // One bit covers every wrong state, so the caller's document_open picks the code.
  if (w.fiscal & fiscal_bit::kWrongState) {
    if (document_open) return {"document_open", "a document is already open on the printer", 409};
    return {"not_allowed_now", "the printer does not take " + member + " now", 409};
  }
  // Reached when none of the bits above is set, so a refusal always has a code.
  return {"refused", "the printer refused " + member, 409};
}

// "00000012" gives 12. A JSON number gives none, as does text with a space or a sign, or of 19
// digits; callers then skip the comparison.
std::optional<uint64_t> CounterNumber(const nlohmann::json& counters, const char* name) {
  if (!counters.is_object() || !counters.contains(name) || !counters[name].is_string())
    return std::nullopt;
  return DigitsNumber(counters[name].get_ref<const std::string&>());
}

}  // namespace fiscal::service
