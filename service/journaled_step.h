#pragma once
// One step of a job on the printer, journaled around its exchange: the member of a
// journal row called on the printer's control with fresh variables made from the row's
// parameters (service/member_run.h); the request's exact body and sequence byte written
// into the row before the port opens (a request the journal could not keep never reaches
// the line: service/line_watch.h), and after the exchange its outcome, reply, late
// answers dropped and the member's result.
//
// The runner owns the printer's control and, through it, its port, held open between
// exchanges (service/held_port.h): it belongs to the printer's worker thread, and nothing
// else talks to the printer. After each exchange it keeps what the printer said: the
// counters reckoned from it (service/counter_reckoning.h), published for the status
// (service/last_known.h); and each status answer is checked against the printer the
// journal knows (service/printer_identity.h).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/receipt_printer.h"
#include "link/exchange_outcome.h"
#include "platform/port.h"
#include "service/config.h"
#include "service/counter_reckoning.h"
#include "service/held_port.h"
#include "service/journal.h"
#include "service/last_known.h"
#include "service/line_watch.h"
#include "service/metrics.h"
#include "service/plan.h"
#include "service/printer_status.h"

namespace fiscal::service {

// One member call as it went.
struct Call {
  bool exchanged = false;                  // an answer came and the member returned
  bool returned = false;                   // the member returned (with or without an exchange)
  bool result = false;                     // the member's result
  std::optional<ExchangeOutcome> outcome;  // none when the member sent nothing
  int late_replies = 0;
  std::string reply;   // the reply as cut (the placeholder after a failure)
  ReplyFields fields;  // 1..15
  std::optional<StatusWords> words;
  std::string error;  // what was raised, when the member did not return

  // Surely nothing reached the printer: no exchange, or one that wrote nothing.
  bool SentNothing() const { return !outcome || !Written(*outcome); }
  // The link's name of how the exchange ended ("none" without one).
  const char* OutcomeName() const { return outcome ? ExchangeOutcomeName(*outcome) : "none"; }
  // Reply field `n` (1 to 15), "" where the reply has none.
  const std::string& Field(int n) const;
  // The printer took the command: an answer without a refusal, and for a member that
  // prints, its result True (while the printer is in error, commands that print nothing
  // are carried out though their result is False).
  bool Taken(const std::string& member) const;
};

class StepRunner {
 public:
  // The control of `config`'s class and edition on `port`; its first request carries the
  // sequence byte after the last one the journal kept for the printer.
  StepRunner(const PrinterConfig& config, Journal& journal, Metrics* metrics,
             std::unique_ptr<Port> port, LastKnown& known);
  ~StepRunner();
  StepRunner(const StepRunner&) = delete;
  StepRunner& operator=(const StepRunner&) = delete;

  // Runs the journal's row `step` of `job`; `durability` is that of the request's body.
  Call Run(int64_t job, const StepRecord& step, Durability durability);
  // Adds `step` to the journal of `job`, after its rows, and runs it.
  Call RunAdded(int64_t job, const Step& step, Durability durability);

  // Why the port could not be opened at the last exchange, if it could not (any thread).
  std::optional<std::string> PortFault() const;

  // The printer's status fields as they stand without asking it, where the reckoning
  // knows them (the port held since the last status answer, every exchange answered).
  std::optional<ReplyFields> CountersNow() const { return reckoning_.Now(held_->openings()); }
  CounterReckoning& reckoning() { return reckoning_; }
  // The job waiting for the printer, shown in its status from now on (null: none).
  void ShowWaiting(nlohmann::json waiting) { known_.Waiting(std::move(waiting)); }
  // Publishes what the printer last said, as the reckoning stands now (after a job's end
  // moved it on).
  void Publish();
  // Why the printer that answered the last status request is not the journal's; none
  // when it may be.
  const std::optional<nlohmann::json>& NotThePrinter() const { return not_the_printer_; }
  // A person confirmed the change: the printer answering now is the journal's.
  void ChangeConfirmed();

 private:
  // What the call said of the printer: kept, checked and published.
  void Learn(const std::string& member, const Call& call);

  const PrinterConfig& config_;
  Journal& journal_;
  Metrics* metrics_;
  LastKnown& known_;
  LineWatch watch_;
  HeldPort* held_ = nullptr;  // the control's port, below the guard
  std::unique_ptr<ReceiptPrinter> control_;
  CounterReckoning reckoning_;
  std::optional<nlohmann::json> not_the_printer_;
  std::chrono::steady_clock::time_point answered_at_{};  // the printer's last answer
  std::string answered_utc_;
  mutable std::mutex fault_mutex_;  // guards port_fault_, read by other threads
  std::optional<std::string> port_fault_;
};

// Whether a member prints (or changes the fiscal day), as opposed to reading or setting.
bool Prints(const std::string& member);

}  // namespace fiscal::service
