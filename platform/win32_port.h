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
// Received bytes are moved from the device into the port's own queue whenever
// InBufferCount, Input or WaitForInput is called. WaitForInput blocks in a read of one
// byte with a total time-out, which the system ends the moment a byte arrives, so a
// silent line costs no processor time and a reply is taken as soon as it is there.
// (Wine waits out the whole time-out of the "return at the first byte" form of the
// time-outs, MAXDWORD/MAXDWORD/n, so that form is not used.) Writes end after the line
// time of the data plus two seconds at the latest.
//
// A device that fails (a pty whose other end closed, a USB adapter pulled out) makes
// every later call that needs it raise kErrPortNotAvailable, with the system's message in
// the description, until the port is closed.
#include <windows.h>

#include <chrono>
#include <string>

#include "platform/port.h"
#include "platform/port_settings.h"

namespace fiscal {

class Win32Port final : public Port {
 public:
  Win32Port();
  ~Win32Port() override;
  Win32Port(const Win32Port&) = delete;
  Win32Port& operator=(const Win32Port&) = delete;

  // "\\.\COM<n>".
  static std::wstring DevicePath(int16_t port);

  int16_t CommPort() const override { return comm_port_; }
  void SetCommPort(int16_t port) override;
  Text Settings() const override { return settings_; }
  void SetSettings(const Text& settings) override;
  bool PortOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  void SetPortOpen(bool open) override;
  void Output(const Text& data) override;
  int16_t InBufferCount() override;
  void SetInBufferCount(int16_t count) override;
  Text Input() override;
  void WaitForInput(std::chrono::nanoseconds timeout) override;

 private:
  void Open();
  void Close() noexcept;
  void ApplySettings(const LineSettings& line);
  void SetReadTimeout(DWORD milliseconds);
  void RequireOpen() const;
  void RequireUsable() const;
  void Drain();
  [[noreturn]] void Fail(const char* what, DWORD error);
  std::string Name() const;

  int16_t comm_port_ = 1;
  Text settings_ = "9600,n,8,1";
  LineSettings line_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE lock_ = nullptr;
  DWORD read_timeout_ = 0;  // the total read time-out in force, 0 = return at once
  std::string broken_;      // why the open device is unusable, "" while it works
  Text queue_;
  std::size_t reported_ = 0;  // queue size InBufferCount last reported
};

}  // namespace fiscal
