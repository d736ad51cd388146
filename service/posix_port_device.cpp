#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix_port.h"
#include "service/port_device.h"

namespace fiscal::service {

PortDevice FindPortDevice(const std::string& port) {
  struct stat st {};
  if (::stat(port.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    throw std::invalid_argument("cannot look at its \"port\" " + port + ": " +
                                std::strerror(errno));
  }
  if (!S_ISCHR(st.st_mode)) {
    const char* kind = S_ISDIR(st.st_mode)   ? "a folder"
                       : S_ISREG(st.st_mode) ? "a regular file"
                                             : "not a device";
    throw std::invalid_argument("its \"port\" " + port + " is " + kind +
                                ", not a character device (a serial line)");
  }
  // The device's number tells two paths of one device apart from two devices.
  return PortDevice{true, "device " + std::to_string(st.st_rdev)};
}

bool PortDevicePresent(const std::string& port) {
  struct stat device {};
  return ::stat(port.c_str(), &device) == 0;
}

std::unique_ptr<Port> DevicePort(const std::string& port) {
  return std::make_unique<PosixPort>([port](int16_t) { return port; });
}

}  // namespace fiscal::service
