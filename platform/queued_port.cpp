#include "platform/queued_port.h"

#include <algorithm>
#include <utility>

#include "base/automation_error.h"

namespace fiscal {

namespace {

// More than the link ever takes in one exchange; a device that floods the port beyond
// this fails it instead of growing the queue without end.
constexpr std::size_t kQueueLimit = 1 << 20;

}  // namespace

QueuedPort::QueuedPort(SettingsCheck check) : check_(check), line_(check_(settings_)) {}

void QueuedPort::SetCommPort(int16_t port) {
  CheckCommPort(port);
  comm_port_ = port;  // used at the next opening
}

void QueuedPort::SetSettings(const Text& settings) {
  const LineSettings line = check_(settings);
  if (open_) {
    RequireUsable();
    ApplyLine(line);
  }
  line_ = line;
  settings_ = settings;
}

void QueuedPort::SetPortOpen(bool open) {
  if (!open) {
    Close();
    return;
  }
  if (open_) throw AutomationError(kErrPortAlreadyOpen, "", "Port already open");
  OpenDevice(comm_port_);
  open_ = true;
  broken_.clear();
  queue_.clear();
  reported_ = 0;
  fresh_drains_ = 0;
  try {
    ApplyLine(line_);
    DiscardDevice(true);
  } catch (...) {
    Close();
    throw;
  }
}

void QueuedPort::Close() noexcept {
  if (!open_) return;
  CloseDevice();
  open_ = false;
  broken_.clear();
  queue_.clear();
  reported_ = 0;
  fresh_drains_ = 0;
}

void QueuedPort::RequireOpen() const {
  if (!open_) throw AutomationError(kErrPortNotOpen, "", "Port not open");
}

void QueuedPort::RequireUsable() const {
  RequireOpen();
  if (!broken_.empty()) throw AutomationError(kErrPortNotAvailable, "", broken_);
}

void QueuedPort::MarkBroken(const std::string& what, const std::string& message) noexcept {
  try {
    broken_ = DeviceName() + ": " + what + ": " + message;
  } catch (...) {
    broken_ = "the device failed";
  }
}

void QueuedPort::Fail(const std::string& what, const std::string& message) {
  MarkBroken(what, message);
  throw AutomationError(kErrPortNotAvailable, "", broken_);
}

void QueuedPort::Output(const Text& data) {
  RequireUsable();
  if (!data.empty()) WriteDevice(data);
}

void QueuedPort::Drain() {
  RequireUsable();
  if (fresh_drains_ > 0) {
    --fresh_drains_;
    return;
  }
  char buffer[4096];
  while (const std::size_t n = ReadWaiting(buffer, sizeof buffer)) {
    if (queue_.size() + n > kQueueLimit) Fail("receive", "more received than the port holds");
    queue_.append(buffer, n);
    if (n < sizeof buffer) break;  // that was everything
  }
}

int16_t QueuedPort::InBufferCount() {
  Drain();
  reported_ = queue_.size();
  return static_cast<int16_t>(std::min<std::size_t>(queue_.size(), 32767));
}

void QueuedPort::SetInBufferCount(int16_t count) {
  RequireUsable();
  if (count != 0) RaiseInvalidPropertyValue();
  queue_.clear();
  reported_ = 0;
  fresh_drains_ = 0;
  DiscardDevice(false);
}

Text QueuedPort::Input() {
  Drain();
  reported_ = 0;
  return std::exchange(queue_, Text());
}

void QueuedPort::WaitForInput(std::chrono::nanoseconds timeout) {
  if (!open_ || !broken_.empty()) return;
  try {
    fresh_drains_ = 0;  // a wait for new bytes looks at the device
    Drain();
    if (queue_.size() > reported_) return;  // new bytes since the last report
    if (timeout <= std::chrono::nanoseconds::zero()) return;
    WaitReadable(1, timeout, queue_);
    if (queue_.size() > kQueueLimit) Fail("receive", "more received than the port holds");
  } catch (const AutomationError&) {
    // The device failed: the next call reports it.
  }
}

void QueuedPort::WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) {
  if (!open_ || !broken_.empty()) return;
  try {
    RequireUsable();
    const std::size_t want = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (queue_.size() >= want || timeout <= std::chrono::nanoseconds::zero()) return;
    WaitReadable(want - queue_.size(), timeout, queue_);
    if (queue_.size() > kQueueLimit) Fail("receive", "more received than the port holds");
    // Bytes the wait took itself are in the queue. When they are all it waited for, the
    // pass of the exchange that follows (InBufferCount, Input, InBufferCount, then the
    // next wait, which looks at the device itself) asks the device nothing: bytes that
    // came meanwhile are counted one call later, never lost. A caller that goes on
    // counting sees the device again from the fourth call.
    fresh_drains_ = queue_.size() >= want ? 3 : 0;
  } catch (const AutomationError&) {
    // The device failed: the next call reports it.
  }
}

}  // namespace fiscal
