#pragma once
// The half of a serial port layer that does not depend on the operating system.
//
// QueuedPort keeps the port component's state (CommPort, Settings, open or closed), the
// port's own receive queue and the device's broken state, and implements every member of
// Port on a few primitives that each operating system supplies: open and close the
// device, apply line settings, write, read what is waiting without blocking, wait until
// the device is readable, discard what it holds.
//
// Received bytes are moved from the device into the queue whenever InBufferCount, Input
// or WaitForInput is called; InBufferCount reports the queue, Input empties it, setting
// InBufferCount to 0 discards the queue and whatever the device still holds.
// WaitForInput returns at once when bytes arrived since InBufferCount last reported;
// otherwise it blocks in the device's wait until new bytes come, the time is up or the
// device fails. WaitForBytes blocks in the device's wait for as many bytes as are still
// missing, in one wait; once bytes have come during it, a silence of QuietTime ends it
// early, with fewer. Neither raises: a failure is reported by the next member that
// needs the device. Right after a wait that found what it waited for, the next three
// calls that look at the queue (InBufferCount, Input and InBufferCount, as a pass of the
// exchange makes them before its next wait) count the queue without asking the device:
// what came meanwhile is counted by the call after them, or taken by the next wait.
//
// A device that fails (a pty whose other end closed, a USB adapter pulled out) makes
// every later call that needs it raise kErrPortNotAvailable, with the system's message in
// the description, until the port is closed.
#include <chrono>
#include <cstddef>
#include <string>

#include "platform/port.h"
#include "platform/port_settings.h"

namespace fiscal {

class QueuedPort : public Port {
 public:
  // Parses a Settings text and checks that the system has its speed; raises
  // kErrInvalidPropertyValue otherwise.
  using SettingsCheck = LineSettings (*)(const Text& settings);

  int16_t CommPort() const final { return comm_port_; }
  void SetCommPort(int16_t port) final;
  Text Settings() const final { return settings_; }
  void SetSettings(const Text& settings) final;
  bool PortOpen() const final { return open_; }
  void SetPortOpen(bool open) final;
  void Output(const Text& data) final;
  int16_t InBufferCount() final;
  void SetInBufferCount(int16_t count) final;
  Text Input() final;
  void WaitForInput(std::chrono::nanoseconds timeout) final;
  void WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) final;

 protected:
  explicit QueuedPort(SettingsCheck check);
  // A layer's destructor calls Close(): the primitives are gone once it has run.
  ~QueuedPort() override = default;

  // ---- The primitives of an operating system ----

  // Opens the device of port `port` exclusively. Raises kErrPortAlreadyOpen when it is
  // in use, kErrPortNotAvailable when it cannot be opened; leaves nothing open then.
  virtual void OpenDevice(int16_t port) = 0;
  // Closes the open device, best effort; never raises.
  virtual void CloseDevice() noexcept = 0;
  // Puts the open device's line in `line`.
  virtual void ApplyLine(const LineSettings& line) = 0;
  // Writes every byte of `data` (not empty) in one piece, within the line time of the
  // data and a margin.
  virtual void WriteDevice(const Text& data) = 0;
  // Reads what the device holds, up to `size` bytes, without blocking: the number of
  // bytes read, 0 when nothing waits. A read of fewer than `size` bytes took everything.
  virtual std::size_t ReadWaiting(char* buffer, std::size_t size) = 0;
  // Blocks until the device has `wanted` (1 or more) bytes to read, `timeout` has passed,
  // the line has been silent for QuietTime(line()) after bytes came during the wait, or
  // it fails; it may also return earlier, with fewer. Bytes the wait itself had to take
  // go into `taken`. Raises on a failed device.
  virtual void WaitReadable(std::size_t wanted, std::chrono::nanoseconds timeout, Text& taken) = 0;
  // Discards what the device has received (and, with `output`, what it has still to
  // send).
  virtual void DiscardDevice(bool output) = 0;
  // How messages name the port ("/dev/ttyUSB0", "COM3").
  virtual std::string DeviceName() const = 0;

  // ---- For the primitives ----

  // Marks the device unusable, for `what` ("read", "write", ...) with the system's
  // `message`, and raises kErrPortNotAvailable.
  [[noreturn]] void Fail(const std::string& what, const std::string& message);
  // Marks the device unusable without raising.
  void MarkBroken(const std::string& what, const std::string& message) noexcept;
  // The line settings in force.
  const LineSettings& line() const { return line_; }
  // Closes the device and forgets everything of the opening.
  void Close() noexcept;

 private:
  void RequireOpen() const;
  void RequireUsable() const;
  // Moves whatever the device holds into the queue (unless the last wait has just
  // brought what it waited for); raises on a failed device.
  void Drain();

  SettingsCheck check_;
  int16_t comm_port_ = 1;
  Text settings_ = "9600,n,8,1";
  LineSettings line_;
  bool open_ = false;
  std::string broken_;  // why the open device is unusable, "" while it works
  Text queue_;
  std::size_t reported_ = 0;  // queue size InBufferCount last reported
  int fresh_drains_ = 0;  // drains made needless by the last wait, which found all it waited for
};

}  // namespace fiscal
