/*
 * Turns a printer reply into named facts. The two status words sit at fixed fields 1 and 2 and are
 * parsed first; the other figures are found through the field numbers of the printer's profile.
 * From these come the JSON of conditions and counters and, for a refused command, a single reason.
 * A figure that is unmapped or empty in the reply is left out of the JSON instead of failing the
 * call.
 */
#include "service/printer_status.h"

#include "service/amount.h"

namespace fiscal::service {

namespace {

// Takes exactly four digits in either case, with no sign, prefix or space. Each digit shifts the
// earlier ones up by four bits: "1020" goes 0x1, 0x10, 0x102, 0x1020. Four digits fill 16 bits, so
// the final cast loses nothing.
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

// Field number 0 or below counts as unmapped and, like one past the end, gives the empty string.
// That string is static so the returned reference stays valid; otherwise the reference lives only
// as long as `fields`.
const std::string& FieldOf(const ReplyFields& fields, int n) {
  static const std::string kNone;
  return n > 0 && static_cast<std::size_t>(n) < fields.size() ? fields[static_cast<std::size_t>(n)]
                                                              : kNone;
}

}  // namespace

std::optional<StatusWords> ReadStatusWords(const std::vector<std::string>& fields) {
  // Index 0 is unused, so two words need three entries.
  if (fields.size() < 3) return std::nullopt;
  const auto p = Hex4(fields[1]);
  const auto f = Hex4(fields[2]);
  if (!p || !f) return std::nullopt;
  return StatusWords{*p, *f};
}

nlohmann::json Conditions(const StatusWords& w, const ReplyFields& fields,
                          const PrinterProfile& profile) {
  nlohmann::json c;
  c["mechanical_error"] = (w.printer & 0x0001) != 0;
  c["cover_open"] = (w.printer & 0x0002) != 0;
  c["paper_out"] = (w.printer & 0x0004) != 0;
  c["paper_low"] = (w.printer & 0x0008) != 0;
  c["slip_active"] = (w.printer & 0x0010) != 0;
  c["drawer_open"] = (w.printer & 0x4000) != 0;
  c["closing_due"] = (w.fiscal & 0x0020) != 0;
  c["memory_nearly_full"] = (w.fiscal & 0x0040) != 0;
  c["memory_full"] = (w.fiscal & 0x0080) != 0;
  nlohmann::json doc;
  const bool fiscal_open = (w.fiscal & 0x1000) != 0;
  const bool non_fiscal_open = (w.fiscal & 0x2000) != 0;
  doc["open"] = fiscal_open || non_fiscal_open;
  // The fiscal bit wins if both open bits are set, and 0x4000 is read only under it.
  if (fiscal_open) {
    doc["kind"] = (w.fiscal & 0x4000) != 0 ? "credit_note" : "receipt";
    doc["payment_made"] = (w.fiscal & 0x0800) != 0;
  } else if (non_fiscal_open) {
    doc["kind"] = "document";
  }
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

nlohmann::json Counters(const ReplyFields& fields, const PrinterProfile& profile) {
  // Starts as an object so that a reply with no counters gives {} and not null.
  nlohmann::json c = nlohmann::json::object();
  for (const auto& [name, n] : profile.status_fields) {
    const std::string& value = FieldOf(fields, n);
    if (name == "amount_to_pay" || name == "paid") {
      const auto amount = ReplyAmount(value, profile.amount_decimals);
      if (amount) c[name] = *amount;
    } else if (!value.empty()) {
      // Kept as text, leading zeros included: the worker's recovery reads counters only from
      // strings, and a number here would leave its jobs in doubt.
      c[name] = value;
    }
  }
  return c;
}

// The first matching bit wins, so the order is the priority: printer word 0x0004 with fiscal word
// 0x0010 gives paper_out and 409, not not_paid and 422.
Refusal RefusalOf(const StatusWords& w, bool document_open, const std::string& member) {
  if (w.printer & 0x0004) return {"paper_out", "the printer is out of paper", 409};
  if (w.printer & 0x0002) return {"cover_open", "the printer's cover is open", 409};
  if (w.printer & 0x0001) return {"mechanical_error", "the printer has a mechanical error", 409};
  if (w.fiscal & 0x0080) return {"memory_full", "the fiscal memory is full", 409};
  if (w.fiscal & 0x0020) {
    return {"closing_due", "a daily closing (Z) is due before the next receipt", 409};
  }
  if (w.fiscal & 0x0100) return {"bad_frame", "the printer received a damaged frame", 409};
  if (w.fiscal & 0x0001) return {"unknown_command", "the printer does not know " + member, 422};
  if (w.fiscal & 0x0002) {
    if (member == "Item")
      return {"unknown_rate", "the printer refused the item's fields (its rate?)", 422};
    return {"bad_field", "the printer refused a field of " + member, 422};
  }
  if (w.fiscal & 0x0008) return {"out_of_range", "an amount is out of the printer's range", 422};
  if (w.fiscal & 0x0010) return {"not_paid", "the receipt is not paid in full", 422};
  // Tested after the more specific bits; `document_open` matters only here.
  if (w.fiscal & 0x0004) {
    if (document_open) return {"document_open", "a document is already open on the printer", 409};
    return {"not_allowed_now", "the printer does not take " + member + " now", 409};
  }
  return {"refused", "the printer refused " + member, 409};
}

}  // namespace fiscal::service
