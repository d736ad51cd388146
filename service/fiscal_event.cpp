/*
 * Turns the end of a job into the JSON event for the head office, or into none. FiscalEvent first
 * sorts out the ends that make no event, then fills the members from the job's record, the
 * counters in its snapshot and its stored answer. For a printed receipt or credit note, Totals
 * runs the planned commands through a ReceiptTally to work out the amounts, and the printer's own
 * total replaces the one worked out. The members seq and at are not set here.
 */
#include "service/fiscal_event.h"

#include <cctype>
#include <string>

#include "service/amount.h"
#include "service/job_run.h"
#include "service/member_answers.h"
#include "service/receipt_figures.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

bool AllDigits(const std::string& text, std::size_t size) {
  if (text.size() != size) return false;
  // The cast is needed because isdigit is undefined for a negative char other than EOF, which a
  // byte above 127 can be.
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The printer's AAMMDD and HHMMSS as the feed gives them; as answered when they are not.
std::string IsoDate(const std::string& printer) {
  if (!AllDigits(printer, 6)) return printer;
  // "270104" is cut into 27, 01 and 04 and gives "2027-01-04".
  return "20" + printer.substr(0, 2) + "-" + printer.substr(2, 2) + "-" + printer.substr(4, 2);
}

std::string IsoTime(const std::string& printer) {
  if (!AllDigits(printer, 6)) return printer;
  return printer.substr(0, 2) + ":" + printer.substr(2, 2) + ":" + printer.substr(4, 2);
}

const char* OutcomeName(JobState state) {
  switch (state) {
    case JobState::kPrinted:
      return "printed";
    case JobState::kVoided:
      return "voided";
    default:
      // FiscalEvent lets a state other than the two above through only when a person settled the
      // job.
      return "not_printed";
  }
}

// A receipt's rates, payments and total as its commands came to on the printer.
json Totals(const EndedJob& ended, const json& answer, const PrinterConfig* printer) {
  json totals = json::object();
  // Amounts are worked out in hundredths here, so a printer with another number of decimals, or no
  // longer configured, gets only what its answer holds.
  if (printer != nullptr && printer->profile.amount_decimals == 2) {
    std::vector<Step> plan = ReceiptAsPlanned(ended.job, ended.steps, *printer);
    ReceiptTally tally(printer->profile.max_amount);
    json payments = json::array();
    bool worked = !plan.empty();
    for (const Step& step : plan) {
      if (step.member == "CerrarCF" || step.member == "TotalizarCF") break;
      // A payment's amount is what the step adds to the sum paid: if Paid goes from 1000 to 2550,
      // the payment is 15.50.
      const int64_t paid = tally.Paid();
      if (tally.Take(step) != StepRefusal::kNone) {
        // One refused step drops all the worked figures, since totals of half a receipt would look
        // like those of a whole one.
        worked = false;
        break;
      }
      if (step.member == "PagoCF") payments.push_back(AmountText(tally.Paid() - paid, 2));
    }
    if (worked) {
      json rates = json::array();
      for (const auto& [rate, base] : tally.Bases()) {
        rates.push_back(json{{"rate", AmountText(rate, 2)},
                             {"base", AmountText(base, 2)},
                             {"tax", AmountText(tally.Tax(rate), 2)}});
      }
      // Set only when the whole plan worked, so missing rates mean not known, while an empty
      // payments list means none was found.
      totals["rates"] = rates;
      totals["payments"] = payments;
      totals["total"] = AmountText(tally.Total(), 2);
    }
  }
  // What the printer answered goes before what the commands came to.
  if (answer.contains("total")) totals["total"] = answer["total"];
  // The tally is not asked for the change: it comes from the answer, or is "0.00".
  totals["change"] = answer.contains("change") ? answer["change"] : json("0.00");
  return totals;
}

}  // namespace

std::optional<json> FiscalEvent(const EndedJob& ended, const std::string& store,
                                const PrinterConfig* printer) {
  const JobRecord& job = ended.job;
  const bool by_person = ended.transition == Transition::kPersonPrinted ||
                         ended.transition == Transition::kPersonNotPrinted;
  const bool printed_or_voided = job.state == JobState::kPrinted || job.state == JobState::kVoided;
  // A job that failed makes no event by itself; once a person settles it as not printed, it makes
  // one with outcome "not_printed".
  if (IsRead(Plan{job.kind, PlanShape::kSingle, {}}) || (!printed_or_voided && !by_person))
    return std::nullopt;

  json answer = StoredOutcome(job).body;
  // With an empty object in place of any other body, the lookups below find nothing and their
  // members are left out.
  if (!answer.is_object()) answer = json::object();
  json event{{"store", store},
             {"printer", job.printer},
             {"job", job.id},
             {"kind", job.kind},
             {"outcome", OutcomeName(job.state)}};
  // The key is always there, null for a job without one, unlike the members below that are left
  // out.
  event["key"] = job.key ? json(*job.key) : json(nullptr);
  if (ended.snapshot && ended.snapshot->is_object() && ended.snapshot->contains("counters")) {
    const json& counters = (*ended.snapshot)["counters"];
    // The tests come before the access because operator[] on a const json must not be given a
    // missing key. A counter that is not a string is treated as absent.
    const auto text = [&counters](const char* name) -> std::optional<std::string> {
      if (!counters.is_object() || !counters.contains(name) || !counters[name].is_string())
        return std::nullopt;
      return counters[name].get<std::string>();
    };
    if (const auto serial = text("serial")) event["serial"] = *serial;
    if (const auto date = text("date")) event["date"] = IsoDate(*date);
    if (const auto time = text("time")) event["time"] = IsoTime(*time);
  }
  if (answer.contains("number")) event["number"] = answer["number"];
  // Comes after the plain number so that it overwrites it when the answer holds both.
  if (job.state == JobState::kVoided && answer.contains("cancelled_document"))
    event["number"] = answer["cancelled_document"];
  if ((job.kind == "receipt" || job.kind == "credit_note") && job.state == JobState::kPrinted)
    event["totals"] = Totals(ended, answer, printer);
  if ((job.kind == "z_closing" || job.kind == "x_report") && job.state == JobState::kPrinted) {
    json closing = json::object();
    // Copies only the figures the answer has, so one list serves both kinds of report.
    for (const char* name : {"closing", "next_closing", "receipts", "last_receipt", "total"})
      if (answer.contains(name)) closing[name] = answer[name];
    event["closing"] = closing;
  }
  // A person's decision goes before any "settled" in the answer. Without a settlement record the
  // event still says "person", but not who.
  if (by_person) {
    event["settled"] = "person";
    if (ended.settlement != nullptr) {
      event["settlement"] = {
          {"by", ended.settlement->by},
          {"decision", job.state == JobState::kPrinted ? "printed" : "not_printed"}};
    }
  } else if (answer.contains("settled")) {
    // Only the presence of "settled" in the answer counts, not its value.
    event["settled"] = "printer_counters";
  }
  return event;
}

}  // namespace fiscal::service
