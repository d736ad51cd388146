#pragma once
// A queued port over a device in memory: the operating system's primitives, scripted.
//
// The device holds what the printer has sent and not yet been read (`received`); a test
// makes it refuse to open, fail a read, hang up during a wait, or answer each request
// through `printer`. Everything above the primitives is the real QueuedPort, so the tests
// see the queue, the broken state and the checks exactly as the termios and Win32 layers
// give them.
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "base/automation_error.h"
#include "platform/queued_port.h"

namespace fiscal::testing {

class ScriptedPort final : public QueuedPort {
 public:
  ScriptedPort() : QueuedPort(&ParseLineSettings) {}
  ~ScriptedPort() override { Close(); }

  // The script.
  bool refuse_open = false;      // opening raises kErrPortAlreadyOpen
  int fail_read = -1;            // the read with this number (from 0) fails
  bool hang_up_in_wait = false;  // the next wait finds the device hung up
  // Bytes that arrive during the next wait; the wait takes up to as many as it waits for
  // from the device, as a read of that many bytes does.
  Text arrive_in_wait;
  std::function<void(ScriptedPort&, const Text&)> printer;  // called with each request

  // The device's state.
  Text received;               // bytes waiting in the device
  Text written;                // every byte written since the port was built
  int reads = 0;               // reads that found bytes
  int discards = 0;            // receive-buffer discards
  int opened = 0;              // openings
  int waits = 0;               // waits made in the device
  std::size_t waited_for = 0;  // bytes the last of them waited for

  // A device in memory has no lock folder: the port keeps no record of what its line owes.
  std::optional<OwedRecord> ReadOwedRecord() override { return std::nullopt; }
  void WriteOwedRecord(const OwedRecord&) override {}

 private:
  void OpenDevice(int16_t) override {
    if (refuse_open) throw AutomationError(kErrPortAlreadyOpen, "", "scripted: in use");
    ++opened;
  }
  void CloseDevice() noexcept override {}
  void ApplyLine(const LineSettings&) override {}
  void WriteDevice(const Text& data) override {
    written += data;
    if (printer) printer(*this, data);
  }
  std::size_t ReadWaiting(char* buffer, std::size_t size) override {
    if (received.empty()) return 0;
    if (reads++ == fail_read) Fail("read", "scripted failure");
    const std::size_t n = std::min(size, received.size());
    std::memcpy(buffer, received.data(), n);
    received.erase(0, n);
    return n;
  }
  void WaitReadable(std::size_t wanted, std::chrono::nanoseconds, Text& taken) override {
    ++waits;
    waited_for = wanted;
    if (hang_up_in_wait) MarkBroken("poll", "the device hung up");
    received += arrive_in_wait;
    arrive_in_wait.clear();
    if (received.empty()) return;
    // A wait that finds bytes reads them, as the system's waits do.
    if (reads++ == fail_read) Fail("read", "scripted failure");
    const std::size_t n = std::min(wanted, received.size());
    taken += received.substr(0, n);
    received.erase(0, n);
  }
  void DiscardDevice(bool) override {
    received.clear();
    ++discards;
  }
  std::string DeviceName() const override { return "scripted"; }
};

}  // namespace fiscal::testing
