#pragma once
// The printer's counters as the service reckons them between two status requests.
//
// Before each job the journal keeps the printer's counters (the job's snapshot), which is
// what recovery compares the printer's counters with once a job is in doubt. Asking the
// printer for them costs an exchange a job. While the service has held the port since the
// printer's last status answer and every exchange since was answered, nothing but the
// service's own jobs moved the counters, and what a receipt does to them is known: it is
// given the next receipt number when it opens, and counted among the day's receipts when
// it closes (a cancelled one is not). So the counters after each such job are reckoned
// from those before it and the job's own answers, exactly as the printer would answer
// them.
//
// Whatever the reckoning cannot follow makes it forget the counters, and the next job
// asks the printer again: the port opened afresh (a fault, a start), an exchange without
// an answer, a job in doubt, a document left open, any job but a receipt that prints
// (credit notes, documents, reports, closings change counters of their own). Reads and
// the commands that print nothing change no counter.
#include <cstdint>
#include <optional>
#include <string>

#include "service/config.h"
#include "service/printer_status.h"

namespace fiscal::service {

class CounterReckoning {
 public:
  explicit CounterReckoning(const PrinterProfile& profile) : profile_(profile) {}

  // The printer answered the status request with `fields`, the device opened `openings`
  // times so far.
  void Read(const ReplyFields& fields, uint64_t openings);
  // Any reply's status words (fields 1 and 2), as the printer last answered them.
  void Words(const std::string& printer_status, const std::string& fiscal_status);
  // From here on what the printer did is not known.
  void Forget() { fields_.reset(); }
  // A receipt opened, numbered `number` as AbrirCF gave it: the status shows it open
  // (its amounts not known until the printer is asked).
  void Opened(const std::string& number);
  // A receipt ended: closed (printed) or cancelled, numbered `number` as AbrirCF gave it.
  // Forgets the counters where they do not agree with it.
  void Receipt(bool closed, const std::string& number);

  // The status fields as the printer would answer them now (fields 1 and 2 its last
  // status words; its date and time those it answered moved on by the time passed since,
  // to the second), when the device was not opened again since they were read:
  // `openings` the count now. None when the printer must be asked.
  std::optional<ReplyFields> Now(uint64_t openings) const;
  // The same whatever became of the port since, a document open included: what the printer
  // last said, for its status. None once forgotten.
  const std::optional<ReplyFields>& Known() const { return fields_; }

 private:
  // The counter `name`'s field, "" where the profile does not map it or it is not there.
  std::string* Field(const char* name);
  const std::string* Field(const char* name) const;

  const PrinterProfile& profile_;
  std::optional<ReplyFields> fields_;
  uint64_t openings_ = 0;
  // How far the printer's clock (AAMMDD HHMMSS) was ahead of the system's at the read, in
  // seconds; none where it did not answer one the service reads.
  std::optional<int64_t> clock_ahead_;
};

}  // namespace fiscal::service
