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
// The receive queue and the broken state are QueuedPort's (platform/queued_port.h); here
// the device is read with non-blocking read(), and a wait blocks in ppoll() until the
// device has the bytes waited for, the time is up or the device hangs up or fails. The
// terminal's VMIN is set to the number of bytes waited for (up to 255), so that the
// system wakes the wait once they are all there, not once a byte.
//
// What the line owes is kept in the lock folder beside the line's lock file, while this
// port holds that lock (platform/owed_file.h); where no lock file could be taken,
// the port keeps no record.
#include <sys/types.h>
#include <termios.h>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "platform/owed_file.h"
#include "platform/port_settings.h"
#include "platform/posix_lock_file.h"
#include "platform/queued_port.h"

namespace fiscal {

class PosixPort final : public QueuedPort {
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

  // The device path used by the open port ("" when closed).
  const std::string& device() const { return device_; }

  std::optional<OwedRecord> ReadOwedRecord() override;
  void WriteOwedRecord(const OwedRecord& record) override;

 private:
  void OpenDevice(int16_t port) override;
  void CloseDevice() noexcept override;
  void ApplyLine(const LineSettings& line) override;
  void WriteDevice(const Text& data) override;
  std::size_t ReadWaiting(char* buffer, std::size_t size) override;
  void WaitReadable(std::size_t wanted, std::chrono::nanoseconds timeout, Text& taken) override;
  void DiscardDevice(bool output) override;
  std::string DeviceName() const override { return device_; }

  void OpenLocked(const std::string& path);
  [[noreturn]] void Fail(const std::string& what, int error);

  // The lock file of a device, worked out at its first opening (it resolves links).
  const std::string& LockPathOf(int16_t port, const std::string& device);

  // The lock file's name worked out for a device path, and the device it led to then
  // (a link may be pointed at another device: its number tells, for one stat an open).
  struct KnownDevice {
    std::string device;
    dev_t rdev = 0;
    ino_t ino = 0;
    std::string lock;
  };

  DeviceMap device_for_;
  std::map<int16_t, KnownDevice> known_;  // by port number
  int fd_ = -1;
  std::string device_;
  LockFile lock_;
  OwedFile owed_;  // opened when first asked for; used only while the lock is held
  bool saved_valid_ = false;
  termios saved_{};
  std::chrono::steady_clock::time_point last_read_{};  // when bytes were read last
};

}  // namespace fiscal
