#include <windows.h>

#include <cctype>
#include <optional>

#include "platform/win32_port.h"
#include "service/port_device.h"

namespace fiscal::service {

namespace {

// The number of "COMn" or "\\.\COMn" (any case), when it is one of 1..255.
std::optional<int16_t> ComNumber(const std::string& port) {
  std::string name = port;
  if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
  if (name.size() < 4 || name.size() > 6) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  if (name.compare(0, 3, "COM") != 0 || name[3] == '0') return std::nullopt;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    n = n * 10 + (name[i] - '0');
  }
  if (n < kMinCommPort || n > kMaxCommPort) return std::nullopt;
  return static_cast<int16_t>(n);
}

int16_t Number(const std::string& port) {
  const std::optional<int16_t> n = ComNumber(port);
  if (!n) {
    throw std::invalid_argument("its \"port\" " + port + " is not a serial port: COM1 to COM255");
  }
  return *n;
}

}  // namespace

PortDevice FindPortDevice(const std::string& port) {
  const int16_t n = Number(port);
  // Whether it is there is the system's business at its opening; "COM7" and "com7" and
  // "\\.\COM7" are one device.
  return PortDevice{PortDevicePresent(port), "COM" + std::to_string(n)};
}

bool PortDevicePresent(const std::string& port) {
  const std::optional<int16_t> n = ComNumber(port);
  if (!n) return false;
  // The system's list of its devices names every serial port there is.
  wchar_t target[1024];
  const std::wstring name = L"COM" + std::to_wstring(*n);
  return QueryDosDeviceW(name.c_str(), target, sizeof target / sizeof target[0]) != 0;
}

std::unique_ptr<Port> DevicePort(const std::string& port) {
  auto device = std::make_unique<Win32Port>();
  device->SetCommPort(Number(port));
  return device;
}

}  // namespace fiscal::service
