#pragma once
// The serial port over a Win32 communications device.
//
// Port number n is the device \\.\COMn (the form that also opens ports above COM9),
// opened exclusively: the system refuses a second opener, and a named lock per port
// keeps two users of this layer apart where the system does not (Wine). The line takes
// the Settings text ("9600,n,8,1": baud, parity n/e/o/m/s, data bits 5..8, stop bits 1,
// 1.5 or 2) through a DCB, with no handshaking, DTR on and RTS off, and "?" for a
// character received with a parity error. Buffer sizes 1024 in, 512 out.
//
// The receive queue and the broken state are QueuedPort's (platform/queued_port.h).
// The time-outs are set once at the opening: a read of n bytes returns once they are
// all there, or after a total time-out, which a wait lowers (and only then sets again)
// when the time left is shorter. A wait for n bytes is one read of n bytes, which the
// system ends the moment the last of them arrives, so a silent line costs no processor
// time and a reply is taken as soon as it is there; what is waiting already is read
// with ClearCommError and a read of that many bytes, which returns at once. (Wine waits
// out the whole time-out of the "return at the first byte" form of the time-outs,
// MAXDWORD/MAXDWORD/n, so that form is not used.) A wait's total time-out may be
// shorter than the time left (the wait then returns early and is made again) but never
// longer. Writes end after the line time of the data plus two seconds at the latest.
//
// Line settings read from the device at the first opening of a port number, and its
// buffer sizes, are kept for the next openings of that number.
//
// What the line owes is kept in a file of the machine's for each port name, opened only
// while the port's named lock is held (platform/owed_file.h).
#include <windows.h>

#include <chrono>
#include <map>
#include <string>

#include "platform/owed_file.h"
#include "platform/port_settings.h"
#include "platform/queued_port.h"

namespace fiscal {

class Win32Port final : public QueuedPort {
 public:
  Win32Port();
  ~Win32Port() override;
  Win32Port(const Win32Port&) = delete;
  Win32Port& operator=(const Win32Port&) = delete;

  // "\\.\COM<n>".
  static std::wstring DevicePath(int16_t port);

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
  std::string DeviceName() const override { return name_; }

  void SetTimeouts(DWORD read_milliseconds, const LineSettings& line);
  [[noreturn]] void Fail(const char* what, DWORD error);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE lock_ = nullptr;
  int16_t port_ = 0;
  std::string name_;              // "COM<n>" of the open port
  DWORD read_timeout_ = 0;        // the total read time-out in force
  std::map<int16_t, DCB> known_;  // the line as last set, by port number
  OwedFile owed_;                 // opened when first asked for; used only while the lock is held
};

}  // namespace fiscal
