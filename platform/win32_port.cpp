#include "platform/win32_port.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "control/automation_error.h"

namespace fiscal {

namespace {

// More than the link ever takes in one exchange; a device that floods the port beyond
// this fails it instead of growing the queue without end.
constexpr std::size_t kQueueLimit = 1 << 20;

constexpr DWORD kInBufferSize = 1024;
constexpr DWORD kOutBufferSize = 512;
constexpr DWORD kWriteMarginMs = 2000;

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

Win32Port::Win32Port() : line_(ParseSettings(settings_)) {}

Win32Port::~Win32Port() {
  Close();
}

std::wstring Win32Port::DevicePath(int16_t port) {
  return L"\\\\.\\COM" + std::to_wstring(port);
}

std::string Win32Port::Name() const {
  return "COM" + std::to_string(comm_port_);
}

void Win32Port::SetCommPort(int16_t port) {
  CheckCommPort(port);
  comm_port_ = port;  // used at the next opening
}

void Win32Port::SetSettings(const Text& settings) {
  const LineSettings line = ParseSettings(settings);
  if (PortOpen()) {
    RequireUsable();
    ApplySettings(line);
    line_ = line;
    read_timeout_ = ~DWORD{0};  // the write time-out follows the new speed
    SetReadTimeout(0);
  }
  line_ = line;
  settings_ = settings;
}

void Win32Port::SetPortOpen(bool open) {
  if (!open) {
    Close();
    return;
  }
  if (PortOpen()) throw AutomationError(kErrPortAlreadyOpen, "", "Port already open");
  Open();
}

void Win32Port::Open() {
  const std::string name = Name();

  // The lock lives as long as its handle: it is gone when the port closes or the
  // process ends.
  const std::wstring lock_name = L"FiscalControlPort.COM" + std::to_wstring(comm_port_);
  HANDLE lock = CreateMutexW(nullptr, FALSE, lock_name.c_str());
  if (lock == nullptr) {
    throw AutomationError(kErrPortNotAvailable, "", name + ": " + SystemMessage(GetLastError()));
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(lock);
    throw AutomationError(kErrPortAlreadyOpen, "",
                          name + ": " + SystemMessage(ERROR_ACCESS_DENIED));
  }

  const HANDLE handle = CreateFileW(DevicePath(comm_port_).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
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
  broken_.clear();
  queue_.clear();
  reported_ = 0;
  try {
    // The buffer sizes are a recommendation that some virtual port drivers refuse; the
    // port works without them.
    SetupComm(handle_, kInBufferSize, kOutBufferSize);
    ApplySettings(line_);
    read_timeout_ = ~DWORD{0};  // unknown: SetReadTimeout sets it
    SetReadTimeout(0);
    if (!PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
      Fail("flush", GetLastError());
  } catch (...) {
    Close();
    throw;
  }
}

void Win32Port::ApplySettings(const LineSettings& line) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_, &dcb)) Fail("line settings", GetLastError());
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
}

// 0: a read returns at once with what is there. Otherwise a read of one byte returns as
// soon as that byte is there, or after `milliseconds` with nothing.
void Win32Port::SetReadTimeout(DWORD milliseconds) {
  if (milliseconds == read_timeout_) return;
  const auto bits = static_cast<DWORD>(BitsPerCharacter(line_));
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = milliseconds == 0 ? MAXDWORD : 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = milliseconds;
  timeouts.WriteTotalTimeoutMultiplier = (bits * 1000 + line_.baud - 1) / line_.baud;
  timeouts.WriteTotalTimeoutConstant = kWriteMarginMs;
  if (!SetCommTimeouts(handle_, &timeouts)) Fail("time-outs", GetLastError());
  read_timeout_ = milliseconds;
}

void Win32Port::Close() noexcept {
  if (handle_ != INVALID_HANDLE_VALUE) {
    PurgeComm(handle_, PURGE_RXABORT | PURGE_TXABORT);
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  if (lock_ != nullptr) {
    CloseHandle(lock_);
    lock_ = nullptr;
  }
  broken_.clear();
  queue_.clear();
  reported_ = 0;
}

void Win32Port::RequireOpen() const {
  if (!PortOpen()) throw AutomationError(kErrPortNotOpen, "", "Port not open");
}

void Win32Port::RequireUsable() const {
  RequireOpen();
  if (!broken_.empty()) throw AutomationError(kErrPortNotAvailable, "", broken_);
}

void Win32Port::Fail(const char* what, DWORD error) {
  broken_ = Name() + ": " + what + ": " + SystemMessage(error);
  throw AutomationError(kErrPortNotAvailable, "", broken_);
}

void Win32Port::Output(const Text& data) {
  RequireUsable();
  if (data.empty()) return;
  if (data.size() > static_cast<std::size_t>(INT_MAX)) Fail("write", ERROR_INVALID_PARAMETER);
  DWORD written = 0;
  const auto size = static_cast<DWORD>(data.size());
  if (!WriteFile(handle_, data.data(), size, &written, nullptr)) Fail("write", GetLastError());
  if (written != size) Fail("write", ERROR_TIMEOUT);
}

void Win32Port::Drain() {
  RequireUsable();
  SetReadTimeout(0);
  char buffer[4096];
  while (true) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) Fail("status", GetLastError());
    if (status.cbInQue == 0) return;
    const DWORD want = std::min<DWORD>(status.cbInQue, sizeof buffer);
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, want, &got, nullptr)) Fail("read", GetLastError());
    if (got == 0) return;
    if (queue_.size() + got > kQueueLimit) Fail("receive", ERROR_BUFFER_OVERFLOW);
    queue_.append(buffer, got);
  }
}

int16_t Win32Port::InBufferCount() {
  Drain();
  reported_ = queue_.size();
  return static_cast<int16_t>(std::min<std::size_t>(queue_.size(), 32767));
}

void Win32Port::SetInBufferCount(int16_t count) {
  RequireUsable();
  if (count != 0) RaiseInvalidPropertyValue();
  queue_.clear();
  reported_ = 0;
  if (!PurgeComm(handle_, PURGE_RXCLEAR)) Fail("flush", GetLastError());
}

Text Win32Port::Input() {
  Drain();
  reported_ = 0;
  return std::exchange(queue_, Text());
}

void Win32Port::WaitForInput(std::chrono::nanoseconds timeout) {
  if (!PortOpen() || !broken_.empty()) return;
  try {
    Drain();
    if (queue_.size() > reported_) return;  // new bytes since the last report
    if (timeout <= std::chrono::nanoseconds::zero()) return;
    // Whole milliseconds, rounded up so that a short wait still blocks. A read of one
    // byte ends the moment it arrives; the rest is taken by the next Drain.
    const auto ms = (timeout + std::chrono::milliseconds(1) - std::chrono::nanoseconds(1)) /
                    std::chrono::milliseconds(1);
    SetReadTimeout(static_cast<DWORD>(std::min<long long>(ms, MAXDWORD - 1)));
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(handle_, &byte, 1, &got, nullptr)) Fail("read", GetLastError());
    if (got == 1) queue_.push_back(byte);
  } catch (const AutomationError&) {
    // The device failed: the next call reports it.
  }
}

std::unique_ptr<Port> MakeSystemPort() {
  return std::make_unique<Win32Port>();
}

}  // namespace fiscal
