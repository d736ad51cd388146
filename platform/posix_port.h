#pragma once
// The serial port over a POSIX terminal device (termios).
//
// Port number n is the device FISCAL_PORT_<n> names in the environment (read when the
// port opens), or /dev/ttyS<n-1> when that variable is not set; a port built with its
// own device map uses that instead. The device is opened non-blocking, without becoming
// the controlling terminal, and exclusively: the UUCP lock file that serial programs on
// Linux agree on (platform/posix_lock_file.h), taken before the device is opened; an
// advisory lock (flock) that every other opener using this layer respects; and TIOCEXCL
// so that further opens of the terminal are refused (except to root). A line locked in
// any of these ways is refused with kErrPortAlreadyOpen. The line is put in raw mode with
// the Settings text ("9600,n,8,1": baud, parity n/e/o/m/s, data bits 5..8, stop bits 1 or
// 2), no flow control, modem lines ignored (CLOCAL).
//
// Received bytes are taken from the device into the port's own queue whenever
// InBufferCount, Input or WaitForInput is called; InBufferCount reports the queue,
// Input empties it, setting InBufferCount to 0 discards the queue and whatever the
// device still holds. WaitForInput blocks in poll() until the device has new bytes,
// the time is up or the device fails; it never returns at once merely because bytes
// are already queued and were reported.
//
// A device that hangs up or fails (a pty whose other end closed, a USB adapter pulled
// out) makes every later call that needs it raise kErrPortNotAvailable, with the
// system's message in the description, until the port is closed.
#include <termios.h>
#include <chrono>
#include <functional>
#include <string>

#include "platform/port.h"
#include "platform/port_settings.h"
#include "platform/posix_lock_file.h"

namespace fiscal {

class PosixPort final : public Port {
 public:
  // Maps a port number to the path of its device.
  using DeviceMap = std::function<std::string(int16_t)>;

  PosixPort();
  explicit PosixPort(DeviceMap device_for);
  ~PosixPort() override;
  PosixPort(const PosixPort&) = delete;
  PosixPort& operator=(const PosixPort&) = delete;

  // FISCAL_PORT_<n> when set, else /dev/ttyS<n-1>.
  static std::string DefaultDevicePath(int16_t port);

  int16_t CommPort() const override { return comm_port_; }
  void SetCommPort(int16_t port) override;
  Text Settings() const override { return settings_; }
  void SetSettings(const Text& settings) override;
  bool PortOpen() const override { return fd_ >= 0; }
  void SetPortOpen(bool open) override;
  void Output(const Text& data) override;
  int16_t InBufferCount() override;
  void SetInBufferCount(int16_t count) override;
  Text Input() override;
  void WaitForInput(std::chrono::nanoseconds timeout) override;

  // The device path used by the open port ("" when closed).
  const std::string& device() const { return device_; }

 private:
  void Open();
  void OpenDevice(const std::string& path);
  void Close() noexcept;
  void ApplySettings(const LineSettings& line);
  void RequireOpen() const;
  void RequireUsable() const;
  // Moves whatever the device holds into the queue; raises on a failed device.
  void Drain();
  [[noreturn]] void Fail(const std::string& what, int error);

  DeviceMap device_for_;
  int16_t comm_port_ = 1;
  Text settings_ = "9600,n,8,1";
  LineSettings line_;
  int fd_ = -1;
  std::string device_;
  LockFile lock_;
  bool saved_valid_ = false;
  termios saved_{};
  std::string broken_;  // why the open device is unusable, "" while it works
  Text queue_;
  std::size_t reported_ = 0;  // queue size InBufferCount last reported
};

}  // namespace fiscal
