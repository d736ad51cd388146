#pragma once
// A printer's port as the configuration names it, on the system the service runs on:
//
//   POSIX    a device path (/dev/ttyUSB0, /dev/serial/by-id/..., a pty's link): a
//            character device, or a path that is not there yet (a USB adapter plugged
//            in later; the printer is not ready until it appears)
//   Windows  COM1 to COM255 (any case, "\\.\COM7" too), the device of the Win32 port
//            layer the controls use (platform/win32_port.h)
//
// service/posix_port_device.cpp and service/win32_port_device.cpp are the two sides;
// the build takes the system's.
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/port.h"

namespace fiscal::service {

struct PortDevice {
  bool exists = false;  // the device is there now
  // Equal for two names of one device ("" when that cannot be told, as of a device path
  // not there yet): the same device reached by another name is another printer's port
  // all the same.
  std::string identity;
};

// What `port` names. Throws std::invalid_argument saying why when it cannot be a
// serial line (on POSIX: a folder, a regular file; on Windows: not COMn).
PortDevice FindPortDevice(const std::string& port);

// Whether the device `port` names is there now (readiness).
bool PortDevicePresent(const std::string& port);

// The port of the device `port` names.
std::unique_ptr<Port> DevicePort(const std::string& port);

}  // namespace fiscal::service
