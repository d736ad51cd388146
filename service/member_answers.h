#pragma once
// What a job's answer says of the printer's replies: which field of which member's reply
// each member of the answer takes ("number" from field 3 of CerrarCF's, "total" from
// field 4, a closing's figures, ...), in one table (member_answers.cpp).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/config.h"
#include "service/journal.h"
#include "service/printer_status.h"

namespace fiscal::service {

// Takes into `answer` what the reply `fields` of `member` says, as a job of `kind`
// answers it; false for a member none of whose reply a job's answer takes.
bool TakeReplyFields(nlohmann::json& answer, const std::string& member, const std::string& kind,
                     const ReplyFields& fields, const PrinterProfile& profile);

// What the status request's reply says: the printer's named conditions, its counters
// and its two status words.
nlohmann::json StatusAnswer(const StatusWords& words, const ReplyFields& fields,
                            const PrinterProfile& profile);

// A receipt's answer from the replies of its steps carried out (`carried`, in order),
// as an ordinary run of it takes them.
nlohmann::json AnswerOfSteps(const std::vector<StepRecord>& carried, const PrinterProfile& profile);

// The receipt (or credit note) of a job as planned: its commands from the opening to the
// closing, from the job's journal rows, or, where none were journaled yet, from the
// request as received; empty for a job of another kind.
std::vector<Step> ReceiptAsPlanned(const JobRecord& job, const std::vector<StepRecord>& steps,
                                   const PrinterConfig& printer);
// What the receipt as planned comes to, taxes included, as the printer works it out, in
// the answer's form ("2.90"); none where it cannot be worked out (amounts of a printer
// whose answers have other decimals than the members' cents).
std::optional<std::string> TotalAsPlanned(const JobRecord& job,
                                          const std::vector<StepRecord>& steps,
                                          const PrinterConfig& printer);

}  // namespace fiscal::service
