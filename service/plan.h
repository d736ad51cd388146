#pragma once
// What a request asks the printer to do, as the list of member calls that do it.
//
// A request is read and checked whole before anything is sent: every text converted to
// the line's bytes and held to its member's limit, every amount read as a decimal
// string and turned into the text the member scales without any conversion, every rate
// one the printer has. A receipt's plan is worked through the printer's rules as well
// (service/receipt_figures.h): what the printer would refuse part-way for a reason of the
// receipt's own (payments short of what its closing needs, a total beyond the printer's
// largest amount, a correction of an item it does not hold, ...) is refused with the
// rest, naming the field. What comes out is a Plan: the member calls in order, each with
// its parameters as values. The worker journals the plan and runs every call from the
// journal's copy, with fresh variables each time, so that nothing a member writes back
// into its parameters can reach a later call or a repeated one.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/config.h"

namespace fiscal::service {

struct Step {
  std::string member;               // "AbrirCF", "Item", ...
  std::vector<std::string> params;  // the member's parameters in order, as line bytes
};

enum class PlanShape {
  kSingle,     // independent commands (closings, reports, clock, lines, drawers)
  kFiscal,     // a fiscal receipt or credit note: steps after the first run inside it
  kNonFiscal,  // a non-fiscal document: the same, closed rather than cancelled
};

struct Plan {
  std::string kind;  // "receipt", "credit_note", "document", "x_report", "z_closing", ...
  PlanShape shape = PlanShape::kSingle;
  std::vector<Step> steps;
};

// POST /v1/printers/{id}/receipts and .../credit-notes. A correction takes back what
// sales before it of the same text, unit price and rate hold, and no more.
Plan ReceiptPlan(const nlohmann::json& body, const PrinterConfig& printer, bool credit_note);
// POST .../documents: {"lines": ["..."]}.
Plan DocumentPlan(const nlohmann::json& body, const PrinterConfig& printer, std::size_t max_lines);
// POST .../x-report and .../z-closing (no body).
Plan ClosingPlan(const PrinterConfig& printer, bool z);
// POST .../fiscal-memory-reports: {"by": "date"|"closing", "from", "to", "kind"}.
Plan MemoryReportPlan(const nlohmann::json& body);
// PUT .../clock: {"date": "AAMMDD", "time": "HHMMSS"}.
Plan SetClockPlan(const nlohmann::json& body);
// PUT .../header-lines/{n} and .../footer-lines/{n}: {"text", "attribute"}.
Plan LinePlan(const nlohmann::json& body, const std::string& number, bool header);
// POST .../drawers/{n}/open.
Plan DrawerPlan(const std::string& number);

// Reads that print nothing: the status request, the clock, one closing's data.
Plan StatusPlan();
Plan ClockPlan();
Plan ClosingDataPlan(const std::string& number);

// The parameters of a plan as JSON (line bytes in the wire notation, <hh> for a byte
// outside printable ASCII), and back.
nlohmann::json ParamsJson(const std::vector<std::string>& params);
std::vector<std::string> ParamsFromJson(const nlohmann::json& params);

}  // namespace fiscal::service
