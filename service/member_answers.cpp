/*
 * Turns the fields of printer replies into the named members of a JSON answer, and works out from
 * a job's steps what its receipt should total. One table says which field of which member's reply
 * goes where; TakeReplyFields applies it to one reply, and AnswerOfSteps folds a job's replies
 * through it in order. ReceiptAsPlanned recovers a receipt's steps from the journal or, failing
 * that, from the request, and TotalAsPlanned reckons the total from them.
 */
#include "service/member_answers.h"

#include "link/reply.h"
#include "service/amount.h"
#include "service/plan.h"
#include "service/receipt_progress.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

enum class As { kText, kAmount };  // an amount is scaled by the printer's decimals

// One row moves one reply field into one member of the answer. A member may have several rows and
// all that match apply: CierreDiario in a "z_closing" job gives `closing` from field 3, then
// `receipts`, `last_receipt` and `total` from the rows of any kind.
struct FieldTaken {
  const char* member;
  const char* kind;  // only in a job of this kind; nullptr: any
  int field;         // of the reply, 1 to 15
  const char* name;  // in the answer
  As as;
};

// Every reply field a job's answer takes, by member.
constexpr FieldTaken kFieldsTaken[] = {
    {"Item", nullptr, 3, "amount_to_pay", As::kAmount},
    {"DescuentopF", nullptr, 3, "amount_to_pay", As::kAmount},
    {"DescuentoCF", nullptr, 3, "amount_to_pay", As::kAmount},
    {"SubTotal", nullptr, 3, "subtotal", As::kAmount},
    {"PagoCF", nullptr, 3, "still_to_pay", As::kAmount},
    {"PagoCF", nullptr, 4, "change", As::kAmount},
    {"CerrarCF", nullptr, 3, "number", As::kText},
    {"CerrarCF", nullptr, 4, "total", As::kAmount},
    {"TotalizarCF", nullptr, 3, "number", As::kText},
    {"TotalizarCF", nullptr, 4, "total", As::kAmount},
    {"CerrarDNF", nullptr, 3, "number", As::kText},
    {"CierreDiario", "z_closing", 3, "closing", As::kText},
    {"CierreDiario", "x_report", 3, "next_closing", As::kText},
    {"CierreDiario", nullptr, 4, "receipts", As::kText},
    {"CierreDiario", nullptr, 5, "last_receipt", As::kText},
    {"CierreDiario", nullptr, 6, "total", As::kAmount},
    {"ReporteMemoriaFecha", nullptr, 3, "closings_found", As::kText},
    {"ReporteMemoriaZ", nullptr, 3, "closings_found", As::kText},
    {"ObtenerZ", nullptr, 3, "closing", As::kText},
    {"ObtenerZ", nullptr, 4, "date", As::kText},
    {"ObtenerZ", nullptr, 5, "time", As::kText},
    {"ObtenerZ", nullptr, 6, "receipts", As::kText},
    {"ObtenerZ", nullptr, 7, "last_receipt", As::kText},
    {"ObtenerZ", nullptr, 8, "exempt", As::kAmount},
    {"ObtenerZ", nullptr, 9, "base_a", As::kAmount},
    {"ObtenerZ", nullptr, 10, "tax_a", As::kAmount},
    {"ObtenerZ", nullptr, 11, "base_b", As::kAmount},
    {"ObtenerZ", nullptr, 12, "tax_b", As::kAmount},
    {"ObtenerZ", nullptr, 13, "base_c", As::kAmount},
    {"ObtenerZ", nullptr, 14, "tax_c", As::kAmount},
    {"ObtenerZ", nullptr, 15, "total", As::kAmount},
    {"EstableceFechaHora", nullptr, 3, "date", As::kText},
    {"EstableceFechaHora", nullptr, 4, "time", As::kText},
    {"LeeFechaHora", nullptr, 3, "date", As::kText},
    {"LeeFechaHora", nullptr, 4, "time", As::kText},
};

// A receipt's closing ends its running figures: its answer has its total instead.
bool ClosesReceipt(const std::string& member) {
  return member == "CerrarCF" || member == "TotalizarCF";
}

// The field number is used as the index itself, so element 0 is never given out: a reply of 5
// elements serves fields 1 to 4, and other numbers give the empty text. The result refers into
// `fields` and must not outlive it.
const std::string& FieldOf(const ReplyFields& fields, int n) {
  static const std::string kNone;
  return n > 0 && static_cast<std::size_t>(n) < fields.size() ? fields[static_cast<std::size_t>(n)]
                                                              : kNone;
}

}  // namespace

// The result tells whether the table has a row for this member and kind, not whether a value was
// written: it is true even when each field was empty.
bool TakeReplyFields(json& answer, const std::string& member, const std::string& kind,
                     const ReplyFields& fields, const PrinterProfile& profile) {
  if (!answer.is_object()) answer = json::object();
  // Earlier steps of the same receipt may have left these in `answer`: after Item and PagoCF it
  // holds `amount_to_pay` and `still_to_pay`, and CerrarCF removes both before adding `number` and
  // `total`.
  if (ClosesReceipt(member)) {
    answer.erase("still_to_pay");
    answer.erase("amount_to_pay");
  }
  bool taken = false;
  for (const FieldTaken& t : kFieldsTaken) {
    if (member != t.member || (t.kind != nullptr && kind != t.kind)) continue;
    taken = true;
    const std::string& value = FieldOf(fields, t.field);
    if (t.as == As::kAmount) {
      // When no amount can be had from the field, the member is left as an earlier reply set it.
      if (const auto amount = ReplyAmount(value, profile.amount_decimals)) answer[t.name] = *amount;
    } else if (!value.empty()) {
      answer[t.name] = value;
    }
  }
  return taken;
}

json StatusAnswer(const StatusWords& words, const ReplyFields& fields,
                  const PrinterProfile& profile) {
  return json{{"conditions", Conditions(words, fields, profile)},
              {"counters", Counters(fields, profile)},
              {"printer_status", FieldOf(fields, 1)},
              {"fiscal_status", FieldOf(fields, 2)}};
}

// Later steps overwrite earlier ones: after two Item steps `amount_to_pay` is the second's. The
// fixed kind "receipt" matches neither row that asks for a kind, so those are passed over.
json AnswerOfSteps(const std::vector<StepRecord>& carried, const PrinterProfile& profile) {
  json answer = json::object();
  for (const StepRecord& c : carried) {
    // A step without a result, or with a false one, adds nothing.
    if (!c.result || !*c.result) continue;
    const fiscal::ReplyFields split = SplitReply(c.reply);
    // The link's reply type has the same name as the service's, hence the qualifier above; copying
    // in order keeps the field numbers.
    const ReplyFields fields(split.field.begin(), split.field.end());
    TakeReplyFields(answer, c.step.member, "receipt", fields, profile);
  }
  return answer;
}

std::vector<Step> ReceiptAsPlanned(const JobRecord& job, const std::vector<StepRecord>& steps,
                                   const PrinterConfig& printer) {
  if (job.kind != "receipt" && job.kind != "credit_note") return {};
  std::vector<Step> plan;
  // Takes the steps from the first AbrirCF to the first closing after it; whatever precedes the
  // opening is passed over. If no closing is found, the steps gathered are dropped and the whole
  // plan is made again from the request, so a receipt cut off midway still yields its full plan.
  for (const StepRecord& s : steps) {
    if (plan.empty() && s.step.member != "AbrirCF") continue;
    plan.push_back(s.step);
    if (ClosesReceipt(s.step.member)) return plan;
  }
  // None journaled yet (the service stopped first): the plan the request makes.
  const std::size_t line = job.request.find('\n');
  // The JSON body begins after the request's first line break; without one there is nothing to
  // plan from.
  if (line == std::string::npos) return {};
  try {
    return ReceiptPlan(json::parse(job.request.substr(line + 1)), printer,
                       job.kind == "credit_note")
        .steps;
  } catch (const std::exception&) {
    return {};  // a request this build's plan no longer takes
  }
}

std::optional<std::string> TotalAsPlanned(const JobRecord& job,
                                          const std::vector<StepRecord>& steps,
                                          const PrinterConfig& printer) {
  // The members' amounts are cents; so are the figures worked out from them.
  if (printer.profile.amount_decimals != 2) return std::nullopt;
  std::vector<Step> plan = ReceiptAsPlanned(job, steps, printer);
  // Only a plan that ends in its closing is a whole receipt. Testing for empty first keeps back()
  // valid.
  if (plan.empty() || !ClosesReceipt(plan.back().member)) return std::nullopt;
  plan.pop_back();  // what it comes to before its closing
  const std::optional<ReceiptFigures> figures = FiguresAfter(plan, plan.size());
  if (!figures) return std::nullopt;
  return AmountText(figures->to_pay, 2);
}

}  // namespace fiscal::service
