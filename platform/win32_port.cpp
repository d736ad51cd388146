#include "platform/win32_port.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "base/automation_error.h"

namespace fiscal {

namespace {

constexpr DWORD kInBufferSize = 1024;
constexpr DWORD kOutBufferSize = 512;
constexpr DWORD kWriteMarginMs = 2000;
// The total read time-out set at the opening: shorter than the wait of an exchange, so
// that its first wait needs no change.
constexpr DWORD kOpeningReadTimeoutMs = 8000;
// A wait that must lower the time-out sets it this much shorter than the time left when
// that is long, so that the waits that follow within this time need no change.
constexpr DWORD kReadTimeoutHeadroomMs = 1000;

constexpr DWORD kSpeeds[] = {110,    300,    600,    1200,   2400,  4800,  9600,
                             14400,  19200,  28800,  38400,  56000, 57600, 115200,
                             128000, 230400, 256000, 460800, 921600};

// A Settings text with a speed of the list; raises kErrInvalidPropertyValue otherwise.
LineSettings ParseSettings(const Text& settings) {
  const LineSettings line = ParseLineSettings(settings);
  if (std::find(std::begin(kSpeeds), std::end(kSpeeds), line.baud) == std::end(kSpeeds))
    RaiseInvalidPropertyValue();
  return line;
}

BYTE ParityCode(Parity parity) {
  switch (parity) {
    case Parity::None:
      break;
    case Parity::Even:
      return EVENPARITY;
    case Parity::Odd:
      return ODDPARITY;
    case Parity::Mark:
      return MARKPARITY;
    case Parity::Space:
      return SPACEPARITY;
  }
  return NOPARITY;
}

BYTE StopBitsCode(StopBits stop_bits) {
  switch (stop_bits) {
    case StopBits::One:
      break;
    case StopBits::OneAndHalf:
      return ONE5STOPBITS;
    case StopBits::Two:
      return TWOSTOPBITS;
  }
  return ONESTOPBIT;
}

// The system's text for `error`, in the ANSI code page, with its number.
std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) message.assign(text, n);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error";
  return message + " (error " + std::to_string(error) + ")";
}

}  // namespace

Win32Port::Win32Port() : QueuedPort(&ParseSettings) {}

Win32Port::~Win32Port() {
  Close();
}

std::wstring Win32Port::DevicePath(int16_t port) {
  return L"\\\\.\\COM" + std::to_wstring(port);
}

void Win32Port::OpenDevice(int16_t port) {
  const std::string name = "COM" + std::to_string(port);

  // The lock lives as long as its handle: it is gone when the port closes or the
  // process ends.
  const std::wstring lock_name = L"FiscalControlPort.COM" + std::to_wstring(port);
  HANDLE lock = CreateMutexW(nullptr, FALSE, lock_name.c_str());
  if (lock == nullptr) {
    throw AutomationError(kErrPortNotAvailable, "", name + ": " + SystemMessage(GetLastError()));
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(lock);
    throw AutomationError(kErrPortAlreadyOpen, "",
                          name + ": " + SystemMessage(ERROR_ACCESS_DENIED));
  }

  const HANDLE handle = CreateFileW(DevicePath(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(lock);
    const bool in_use = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    throw AutomationError(in_use ? kErrPortAlreadyOpen : kErrPortNotAvailable, "",
                          name + ": " + SystemMessage(error));
  }

  handle_ = handle;
  lock_ = lock;
  port_ = port;
  name_ = name;
  // The buffer sizes are a recommendation that some virtual port drivers refuse; the
  // port works without them.
  if (known_.find(port) == known_.end()) SetupComm(handle_, kInBufferSize, kOutBufferSize);
}

void Win32Port::ApplyLine(const LineSettings& line) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const auto known = known_.find(port_);
  if (known != known_.end()) {
    dcb = known->second;  // every field that matters is set below
  } else if (!GetCommState(handle_, &dcb)) {
    Fail("line settings", GetLastError());
  }
  dcb.BaudRate = line.baud;
  dcb.fBinary = TRUE;
  dcb.fParity = line.parity != Parity::None ? TRUE : FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = dcb.fParity;  // a character with a parity error arrives as "?"
  dcb.ErrorChar = '?';
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  dcb.ByteSize = static_cast<BYTE>(line.data_bits);
  dcb.Parity = ParityCode(line.parity);
  dcb.StopBits = StopBitsCode(line.stop_bits);
  if (!SetCommState(handle_, &dcb)) Fail("line settings", GetLastError());
  known_[port_] = dcb;
  // The write time-out follows the speed.
  SetTimeouts(kOpeningReadTimeoutMs, line);
}

// A read of n bytes returns once they are there, once the line has been quiet for the
// quiet time after a byte came, or after `read_milliseconds` (not 0) with what came.
void Win32Port::SetTimeouts(DWORD read_milliseconds, const LineSettings& line) {
  const auto milliseconds = [](std::chrono::nanoseconds d) {
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
  };
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = milliseconds(QuietTime(line));
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = read_milliseconds;
  timeouts.WriteTotalTimeoutMultiplier = milliseconds(CharacterTime(line));
  timeouts.WriteTotalTimeoutConstant = kWriteMarginMs;
  if (!SetCommTimeouts(handle_, &timeouts)) Fail("time-outs", GetLastError());
  read_timeout_ = read_milliseconds;
}

void Win32Port::CloseDevice() noexcept {
  if (handle_ != INVALID_HANDLE_VALUE) {
    // Every read and write of this layer is over when it returns: nothing to abort.
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  if (lock_ != nullptr) {
    CloseHandle(lock_);
    lock_ = nullptr;
  }
  name_.clear();
}

std::optional<OwedRecord> Win32Port::ReadOwedRecord() {
  if (!PortOpen() || lock_ == nullptr) return std::nullopt;
  owed_.Open(name_);
  return owed_.Read();
}

void Win32Port::WriteOwedRecord(const OwedRecord& record) {
  if (!PortOpen() || lock_ == nullptr) return;
  owed_.Open(name_);
  owed_.Write(record);
}

void Win32Port::Fail(const char* what, DWORD error) {
  QueuedPort::Fail(what, SystemMessage(error));
}

void Win32Port::WriteDevice(const Text& data) {
  if (data.size() > static_cast<std::size_t>(INT_MAX)) Fail("write", ERROR_INVALID_PARAMETER);
  DWORD written = 0;
  const auto size = static_cast<DWORD>(data.size());
  if (!WriteFile(handle_, data.data(), size, &written, nullptr)) Fail("write", GetLastError());
  if (written != size) Fail("write", ERROR_TIMEOUT);
}

std::size_t Win32Port::ReadWaiting(char* buffer, std::size_t size) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handle_, &errors, &status)) Fail("status", GetLastError());
  if (status.cbInQue == 0) return 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(status.cbInQue, size));
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, want, &got, nullptr)) Fail("read", GetLastError());
  return got;
}

void Win32Port::DiscardDevice(bool output) {
  const DWORD what =
      output ? PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR : PURGE_RXCLEAR;
  if (!PurgeComm(handle_, what)) Fail("flush", GetLastError());
}

void Win32Port::WaitReadable(std::size_t wanted, std::chrono::nanoseconds timeout, Text& taken) {
  // Whole milliseconds, rounded up so that a short wait still blocks.
  const long long left =
      std::min<long long>((timeout + std::chrono::milliseconds(1) - std::chrono::nanoseconds(1)) /
                              std::chrono::milliseconds(1),
                          MAXDWORD - 1);
  if (left <= 0) return;
  const auto ms = static_cast<DWORD>(left);
  // The time-out in force may end the read early (the wait is then made again), never
  // late; one that would end it much earlier than need be is set again too.
  const DWORD target = ms > 2 * kReadTimeoutHeadroomMs ? ms - kReadTimeoutHeadroomMs : ms;
  if (read_timeout_ > ms || read_timeout_ < target / 2) SetTimeouts(target, line());
  char buffer[256];
  const auto want =
      static_cast<DWORD>(std::min<std::size_t>(std::max<std::size_t>(wanted, 1), sizeof buffer));
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, want, &got, nullptr)) Fail("read", GetLastError());
  taken.append(buffer, got);
}

std::unique_ptr<Port> MakeSystemPort() {
  return std::make_unique<Win32Port>();
}

}  // namespace fiscal
