#include "service/journaled_step.h"

#include <algorithm>
#include <chrono>

#include "base/automation_error.h"
#include "commands/kr40.h"
#include "service/member_run.h"
#include "service/printer_identity.h"
#include "slip/vs90.h"

namespace fiscal::service {

namespace {

std::unique_ptr<ReceiptPrinter> MakeControl(const PrinterConfig& c, std::unique_ptr<Port> port) {
  if (c.cls == ControlClass::KR40) return std::make_unique<KR40>(c.edition, std::move(port));
  return std::make_unique<VS90>(c.edition, std::move(port));
}

}  // namespace

bool Prints(const std::string& member) {
  for (const char* m : {"StatusIF", "LeeFechaHora", "ObtenerZ", "EstableceFechaHora", "Encabezados",
                        "PiePagina", "AbrirGavetaDinero"}) {
    if (member == m) return false;
  }
  return true;
}

const std::string& Call::Field(int n) const {
  static const std::string kNone;
  return n > 0 && static_cast<std::size_t>(n) < fields.size() ? fields[static_cast<std::size_t>(n)]
                                                              : kNone;
}

bool Call::Taken(const std::string& member) const {
  return exchanged && words && (words->fiscal & fiscal_bit::kRefused) == 0 &&
         (result || !Prints(member));
}

StepRunner::StepRunner(const PrinterConfig& config, Journal& journal, Metrics* metrics,
                       std::unique_ptr<Port> port, LastKnown& known)
    : config_(config),
      journal_(journal),
      metrics_(metrics),
      known_(known),
      reckoning_(config_.profile) {
  auto held = std::make_unique<HeldPort>(std::move(port));
  held_ = held.get();
  control_ = MakeControl(config_, GuardedPort(std::move(held), watch_));
  control_->SetObserver(&watch_);
  // The printer may still be answering the last request of a process that was stopped
  // (a busy printer answers seconds after a command): the first request of this one
  // carries the sequence byte after the last one journaled, never that one, and that one
  // counts as owed an answer (link/owed_answers.h); where the model echoes the sequence
  // byte, a reply headed with it is dropped as a late answer from the first exchange on,
  // instead of being taken for the answer to this process's request.
  if (config_.profile.sequence_echo) control_->KnowPrinterEchoes();
  if (const std::optional<int> last = journal_.LastSequence(config_.id))
    control_->work().Secuencia = static_cast<int16_t>(*last);
}

StepRunner::~StepRunner() {
  control_->SetObserver(nullptr);
}

void StepRunner::ChangeConfirmed() {
  not_the_printer_.reset();
  known_.NotThePrinter(std::nullopt);
}

void StepRunner::Publish() {
  known_.Answered(reckoning_.Known(), answered_at_, answered_utc_);
}

void StepRunner::Learn(const std::string& member, const Call& call) {
  if (!call.exchanged) {
    // Written and not answered: what the printer did is not known from here on.
    if (!call.SentNothing()) {
      reckoning_.Forget();
      Publish();
    }
    return;
  }
  if (!call.words) return;
  answered_at_ = std::chrono::steady_clock::now();
  answered_utc_ = UtcNow();
  reckoning_.Words(call.Field(1), call.Field(2));
  if (member == "AbrirCF" && call.Taken(member)) reckoning_.Opened(call.Field(3));
  if (member == "StatusIF" && !call.words->refused()) {
    const nlohmann::json now = Counters(call.fields, config_.profile);
    const std::optional<KnownPrinter> known = journal_.Known(config_.id);
    const nlohmann::json held =
        known ? Highest(Highest(known->counters, known->snapshot),
                        nlohmann::json{{"last_receipt", known->last_receipt_number}})
              : nlohmann::json::object();
    const std::optional<std::string> why = NotThePrinterKnown(held, now);
    if (why) {
      not_the_printer_ =
          nlohmann::json{{"code", "printer_changed"},
                         {"text", *why},
                         {"known", held},
                         {"known_at", std::max(known->answered_at, known->snapshot_at)},
                         {"answers", now}};
      reckoning_.Forget();
    } else {
      not_the_printer_.reset();
      journal_.Answered(config_.id, now);
      reckoning_.Read(call.fields, held_->openings());
    }
    known_.NotThePrinter(not_the_printer_);
  }
  Publish();
}

Call StepRunner::RunAdded(int64_t job, const Step& step, Durability durability) {
  StepRecord row;
  row.n = journal_.AddSteps(job, {step});
  row.step = step;
  return Run(job, row, durability);
}

Call StepRunner::Run(int64_t job, const StepRecord& step, Durability durability) {
  Call call;
  bool ended = false;
  const int n = step.n;
  auto announced = std::chrono::steady_clock::now();
  std::string journal_fault;
  watch_.Arm(
      [&](int sequence, const std::string& body) {
        announced = std::chrono::steady_clock::now();
        try {
          journal_.StepWritten(job, n, sequence, body, durability);
        } catch (const std::exception& e) {
          journal_fault = e.what();  // the port refuses to open: nothing unjournaled goes out
          return false;
        }
        return true;
      },
      [&](ExchangeOutcome outcome, const std::string& reply, int late_replies) {
        if (metrics_ != nullptr) {
          const std::chrono::duration<double> took = std::chrono::steady_clock::now() - announced;
          metrics_->Exchange(config_.id, outcome, took.count());
        }
        call.outcome = outcome;
        call.reply = reply;
        call.late_replies = late_replies;
        ended = true;
      });
  try {
    call.result = RunMember(*control_, step.step);
    call.returned = true;
  } catch (const AutomationError& e) {
    call.error = e.source() + ": " + e.description();
  }
  watch_.Disarm();
  // Nothing was sent because the journal failed, not the printer: the job says so.
  if (!journal_fault.empty())
    throw JournalError("the journal could not keep the request before it went out: " +
                       journal_fault);
  if (call.outcome) {
    std::lock_guard<std::mutex> lock(fault_mutex_);
    if (*call.outcome == ExchangeOutcome::kPortUnavailable) {
      port_fault_ = call.error.empty() ? "the port could not be opened" : call.error;
    } else {
      port_fault_.reset();
    }
  }
  // A member that returned without an exchange refused its arguments itself.
  call.exchanged = call.returned && ended;
  if (call.exchanged) {
    call.fields.resize(16);
    for (int i = 1; i <= 15; ++i) call.fields[static_cast<std::size_t>(i)] = control_->Resp_(i);
    call.words = ReadStatusWords(call.fields);
    if (metrics_ != nullptr && call.words) metrics_->Answer(config_.id, *call.words);
  }
  journal_.StepEnded(job, n, call.outcome, call.reply, call.late_replies,
                     call.exchanged ? std::optional<bool>(call.result) : std::nullopt);
  Learn(step.step.member, call);
  return call;
}

}  // namespace fiscal::service

namespace fiscal::service {

std::optional<std::string> StepRunner::PortFault() const {
  std::lock_guard<std::mutex> lock(fault_mutex_);
  return port_fault_;
}

}  // namespace fiscal::service
