/*
 * Runs the journal's hooks around each exchange and keeps the port shut when the first hook
 * refuses. OnRequest calls `before_` and leaves its verdict in `allowed_`; the guarded port reads
 * that verdict when it is told to open; OnEnd hands the outcome to `after_` with the late replies
 * counted since the request. OnRequest must therefore come before the port opens.
 */
#include "service/line_watch.h"

#include "base/automation_error.h"

namespace fiscal::service {

void LineWatch::Arm(Before before, After after) {
  before_ = std::move(before);
  after_ = std::move(after);
  allowed_ = true;
}

// Without hooks OnRequest allows the request and OnEnd reports nothing, so exchanges pass
// unrecorded until the next Arm.
void LineWatch::Disarm() {
  before_ = nullptr;
  after_ = nullptr;
  allowed_ = true;
}

void LineWatch::OnRequest(Clock::Instant, int16_t, int16_t sequence, const Text& request) noexcept {
  // STX, sequence byte, body, ETX, four checksum characters.
  allowed_ = false;
  // Counted per exchange: a count left from the one before would be reported again.
  late_replies_ = 0;
  try {
    // Two bytes stand before the body and five after it, seven in all: a request of 10 bytes has a
    // body of 3, from index 2. A shorter one would wrap the unsigned subtraction, so it gives an
    // empty body.
    const std::string body =
        request.size() >= 7 ? request.substr(2, request.size() - 7) : std::string();
    allowed_ = !before_ || before_(sequence, body);
  } catch (...) {
    // A hook that throws counts as a refusal.
    allowed_ = false;
  }
}

void LineWatch::OnBlock(Clock::Instant, const Text&) noexcept {}

void LineWatch::OnLateReply(Clock::Instant, const Text&) noexcept {
  ++late_replies_;
}

void LineWatch::OnEnd(Clock::Instant, ExchangeOutcome outcome, const Text& entrada) noexcept {
  // An exception leaving a noexcept function ends the process, so what the hook throws stops here.
  try {
    if (after_) after_(outcome, entrada, late_replies_);
  } catch (...) {
  }
}

namespace {

class Guarded final : public Port {
 public:
  Guarded(std::unique_ptr<Port> port, const LineWatch& watch)
      : port_(std::move(port)), watch_(watch) {}
  int16_t CommPort() const override { return port_->CommPort(); }
  void SetCommPort(int16_t port) override { port_->SetCommPort(port); }
  Text Settings() const override { return port_->Settings(); }
  void SetSettings(const Text& settings) override { port_->SetSettings(settings); }
  bool PortOpen() const override { return port_->PortOpen(); }
  // Only opening is gated: closing goes through whatever the verdict, so an open port can still be
  // shut.
  void SetPortOpen(bool open) override {
    // The exchange ends as port-unavailable: nothing written.
    if (open && !watch_.Allowed()) {
      throw AutomationError(kErrPortNotAvailable, "fiscald",
                            "the journal could not keep the request");
    }
    port_->SetPortOpen(open);
  }
  void Output(const Text& data) override { port_->Output(data); }
  int16_t InBufferCount() override { return port_->InBufferCount(); }
  void SetInBufferCount(int16_t count) override { port_->SetInBufferCount(count); }
  Text Input() override { return port_->Input(); }
  void WaitForInput(std::chrono::nanoseconds timeout) override { port_->WaitForInput(timeout); }
  void WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) override {
    port_->WaitForBytes(count, timeout);
  }
  // What the line owes is the wrapped port's: it holds the line and its lock.
  std::optional<OwedRecord> ReadOwedRecord() override { return port_->ReadOwedRecord(); }
  void WriteOwedRecord(const OwedRecord& record) override { port_->WriteOwedRecord(record); }
  int16_t InBufferSize() const override { return port_->InBufferSize(); }
  int16_t OutBufferSize() const override { return port_->OutBufferSize(); }
  Text ParityReplace() const override { return port_->ParityReplace(); }

 private:
  std::unique_ptr<Port> port_;
  // A reference, not a copy, so that each opening sees the latest verdict; the watch must outlive
  // this port.
  const LineWatch& watch_;
};

}  // namespace

std::unique_ptr<Port> GuardedPort(std::unique_ptr<Port> port, const LineWatch& watch) {
  return std::make_unique<Guarded>(std::move(port), watch);
}

}  // namespace fiscal::service
