#pragma once
// The serial port component each control instance owns (`Puerto`).
//
// The members are those the control uses: CommPort, Settings, PortOpen, Output,
// InBufferCount and Input, with the component's initial values (port 1, "9600,n,8,1",
// input buffer 1024, output buffer 512, parity replacement "?"). Two more members,
// WaitForInput and WaitForBytes, let the exchange block in the operating system instead
// of polling InBufferCount in a busy loop; ReadOwedRecord and WriteOwedRecord keep what
// the line owes for every program that opens it.
//
// Which device a port number stands for is the backend's business. The POSIX backend
// (platform/posix_port.h) opens the device named by the environment variable
// FISCAL_PORT_<n> for port n (for instance FISCAL_PORT_1=/dev/ttyUSB0, or the path of a
// pty), and /dev/ttyS<n-1> when that variable is not set. The variable is read each time
// the port opens.
//
// Errors are AutomationError with the component's numbers (below); the operating
// system's own message is kept in the description. The exchange reports every one of
// them as its single communication error; only a refused CommPort reaches the host as
// it is (through NPuerto or a property-bag load).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/text.h"
#include "platform/owed_record.h"

namespace fiscal {

inline constexpr int32_t kErrInvalidPort = 8002;          // CommPort out of range
inline constexpr int32_t kErrPortAlreadyOpen = 8005;      // in use by this or another program
inline constexpr int32_t kErrPortNotAvailable = 8010;     // no such device, or it failed
inline constexpr int32_t kErrPortNotOpen = 8012;          // I/O on a closed port
inline constexpr int32_t kErrInvalidPropertyValue = 380;  // malformed Settings text

inline constexpr int16_t kMinCommPort = 1;
inline constexpr int16_t kMaxCommPort = 255;

class Port {
 public:
  virtual ~Port() = default;

  // Port number. Refuses values outside kMinCommPort..kMaxCommPort with kErrInvalidPort.
  // A value set while the port is closed is used at the next opening.
  virtual int16_t CommPort() const = 0;
  virtual void SetCommPort(int16_t port) = 0;

  // Line settings, "baud,parity,data,stop"; the port starts with "9600,n,8,1".
  virtual Text Settings() const = 0;
  virtual void SetSettings(const Text& settings) = 0;

  // True opens the device (exclusively), discarding what it had received and what it had
  // still to send, or throws; false closes it and never throws.
  virtual bool PortOpen() const = 0;
  virtual void SetPortOpen(bool open) = 0;

  // Writes every byte, in order, in one piece.
  virtual void Output(const Text& data) = 0;

  // Number of received bytes waiting, without removing them.
  virtual int16_t InBufferCount() = 0;
  // Setting 0 discards every received byte waiting.
  virtual void SetInBufferCount(int16_t count) = 0;

  // Every received byte waiting, in order of arrival; removes them ("" when none waits).
  virtual Text Input() = 0;

  // Blocks until more bytes have arrived than InBufferCount last reported, or until
  // `timeout` has passed. Returns at once on an error of the device (the next member
  // call then reports it). Does not spin.
  virtual void WaitForInput(std::chrono::nanoseconds timeout) = 0;

  // Blocks until `count` or more received bytes wait (as InBufferCount would report
  // them), until `timeout` has passed, until the line has fallen quiet (silent for a few
  // characters' time after bytes came during the wait: what came is all there is for
  // now) or until the device fails; returns at once when they wait already. A port that can wait
  // for a number of bytes in the system (termios VMIN, a Win32 read of that many bytes) wakes once
  // for them, not once a byte. A port that cannot may wait once for new bytes: the caller checks
  // the count and calls again.
  //
  // Both waits are every port's own to give: a port that wraps another passes each on as it
  // came, so that what the device below can do (one wake-up for a whole reply) is not lost to a
  // wait for the next character.
  virtual void WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) = 0;

  // What the open port's line owes (platform/owed_record.h): kept beside the line's lock,
  // for every program, control and bitness that opens the line, and read and rewritten by
  // the exchange while it holds the port. ReadOwedRecord gives nothing when the port keeps
  // no record (it is closed, or the system gives it nowhere to keep one: no lock folder),
  // and an empty record when none was kept yet or the one kept could not be read back;
  // WriteOwedRecord replaces it. Neither ever throws. A port that wraps another passes both
  // on to the port it wraps, as it passes on the opening: the record belongs to the port
  // that holds the line.
  virtual std::optional<OwedRecord> ReadOwedRecord() = 0;
  virtual void WriteOwedRecord(const OwedRecord& record) = 0;

  // Sizes and parity replacement, as the component starts with them.
  virtual int16_t InBufferSize() const { return 1024; }
  virtual int16_t OutBufferSize() const { return 512; }
  virtual Text ParityReplace() const { return "?"; }
};

// The port layer of the system the core is built for (termios or Win32).
std::unique_ptr<Port> MakeSystemPort();

}  // namespace fiscal
