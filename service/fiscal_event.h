#pragma once
// The fiscal events the head office receives from the outbox (service/journal.h): what
// a job's end comes to as one event, the members every event carries and those of its
// kind. docs/service.md ("The head office's feed") describes them for the readers.
//
//   every event   seq, at (the end's time, UTC), store, printer, serial (the printer's,
//                 from the counters read before the job), job, key, kind (the job's:
//                 receipt, credit_note, document, x_report, z_closing, ...), outcome
//                 (printed, voided, not_printed: the last only by a person's decision),
//                 date and time (the printer's clock before the job, 2027-01-04 and
//                 10:15:00) where the printer answered them
//   a document    number (the cancelled one's for a voided document)
//   a receipt or  totals: rates (each rate sold at with its base and tax), total,
//   a credit note payments (each amount paid) and change, as the receipt printed them
//   a closing     closing: its figures as the printer answered them (closing or
//                 next_closing, receipts, last_receipt, total)
//   settled       "printer_counters" or "person"; a person's settlement with by and
//                 decision
//
// Reads (status, the clock, a closing's data) and jobs that end with nothing printed
// make no event.
#include <optional>

#include <nlohmann/json.hpp>

#include "service/config.h"
#include "service/journal.h"

namespace fiscal::service {

// The event of `ended` for the store `store`, made from whatever the journal holds of the
// job (a member it cannot read is left out: a job's end never fails for its event), its printer's
// profile from `printer` (none when the printer is no longer configured: amounts are then left to
// the answer); none when the end is no event.
std::optional<nlohmann::json> FiscalEvent(const EndedJob& ended, const std::string& store,
                                          const PrinterConfig* printer);

}  // namespace fiscal::service
