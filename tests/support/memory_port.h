#pragma once
// An in-memory port for unit tests: no device, no sleeps.
//
// What the control writes is recorded in `outputs`. The `printer` callback, when set,
// answers each write (typically by calling Arrive or Schedule). WaitForInput returns at
// once for bytes not yet counted, and otherwise moves the fake clock on to the next
// scheduled arrival, or by the whole timeout when none is due, so a silent printer's
// deadline passes at once.
//
// What the line owes is kept in `owed_store` when one is given (as a port with a lock
// folder keeps it; two ports given the same store are two programs on one line), and not
// at all without one.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/automation_error.h"
#include "link/frame.h"
#include "platform/port.h"
#include "tests/support/fake_clock.h"

namespace fiscal::testing {

// The record of what a line owes, as the lock folder keeps it for every program.
struct OwedStore {
  std::optional<OwedRecord> record;  // none written yet
  int writes = 0;
};

class MemoryPort final : public Port {
 public:
  explicit MemoryPort(FakeClock& clock) : clock_(clock) {}

  // Test side.
  std::function<void(MemoryPort&, const Text& written)> printer;
  std::vector<Text> outputs;
  int opens = 0;
  int closes = 0;
  bool fail_open = false;
  OwedStore* owed_store = nullptr;

  void Arrive(const Text& bytes) { pending_ += bytes; }
  void Schedule(std::chrono::nanoseconds after, const Text& bytes) {
    schedule_.emplace_back(clock_.Now() + after, bytes);
    std::stable_sort(schedule_.begin(), schedule_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  const Text& pending() const { return pending_; }

  // Port.
  int16_t CommPort() const override { return comm_port_; }
  void SetCommPort(int16_t port) override {
    if (port < kMinCommPort || port > kMaxCommPort)
      throw AutomationError(kErrInvalidPort, "", "Invalid Port Number");
    comm_port_ = port;
  }
  Text Settings() const override { return settings_; }
  void SetSettings(const Text& settings) override { settings_ = settings; }
  bool PortOpen() const override { return open_; }
  void SetPortOpen(bool open) override {
    if (open) {
      if (open_) throw AutomationError(kErrPortAlreadyOpen, "", "Port already open");
      if (fail_open) throw AutomationError(kErrPortNotAvailable, "", "no such device");
      open_ = true;
      ++opens;
      DeliverDue();  // what arrived while it was closed is discarded, as a device does
      pending_.clear();
      reported_ = 0;
    } else if (open_) {
      open_ = false;
      ++closes;
    }
  }
  void Output(const Text& data) override {
    RequireOpen();
    outputs.push_back(data);
    if (printer) printer(*this, data);
  }
  int16_t InBufferCount() override {
    RequireOpen();
    DeliverDue();
    reported_ = pending_.size();
    return static_cast<int16_t>(std::min<size_t>(pending_.size(), 32767));
  }
  void SetInBufferCount(int16_t count) override {
    RequireOpen();
    DeliverDue();  // what has arrived by now is discarded too
    if (count == 0) pending_.clear();
    reported_ = std::min(reported_, pending_.size());
  }
  Text Input() override {
    RequireOpen();
    DeliverDue();
    reported_ = 0;
    return std::exchange(pending_, Text());
  }
  std::optional<OwedRecord> ReadOwedRecord() override {
    if (!open_ || owed_store == nullptr) return std::nullopt;
    return owed_store->record ? *owed_store->record : OwedRecord();
  }
  void WriteOwedRecord(const OwedRecord& record) override {
    if (!open_ || owed_store == nullptr) return;
    owed_store->record = record;
    ++owed_store->writes;
  }
  void WaitForInput(std::chrono::nanoseconds timeout) override {
    DeliverDue();
    if (pending_.size() > reported_) return;  // new bytes since the last count
    const auto until = clock_.Now() + timeout;
    if (!schedule_.empty() && schedule_.front().first <= until) {
      if (schedule_.front().first > clock_.Now())
        clock_.Advance(schedule_.front().first - clock_.Now());
      DeliverDue();
    } else {
      clock_.Advance(timeout);
    }
  }
  // Waits once for new bytes, as a device that cannot count them in the system does: the
  // exchange checks the count and waits again.
  void WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) override {
    (void)count;
    WaitForInput(timeout);
  }

 private:
  void RequireOpen() const {
    if (!open_) throw AutomationError(kErrPortNotOpen, "", "Port not open");
  }
  void DeliverDue() {
    while (!schedule_.empty() && schedule_.front().first <= clock_.Now()) {
      pending_ += schedule_.front().second;
      schedule_.pop_front();
    }
  }

  FakeClock& clock_;
  int16_t comm_port_ = 1;
  Text settings_ = "9600,n,8,1";
  bool open_ = false;
  Text pending_;
  std::size_t reported_ = 0;  // bytes pending at the last count
  std::deque<std::pair<Clock::Instant, Text>> schedule_;
};

// A reply frame as a printer sends it: STX, head, FS and each field, ETX, four checksum
// characters (the control does not check them).
inline Text ReplyFrame(const std::vector<Text>& fields, const Text& head = "$E") {
  Text frame(1, kSTX);
  frame += head;
  for (const Text& f : fields) frame += kFS + f;
  frame += kETX;
  frame += "0000";
  return frame;
}

}  // namespace fiscal::testing
