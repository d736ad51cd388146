#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/posix_port.h"
#include "service/port_device.h"

namespace fiscal::service {

namespace {

// Where a port's path leads: every symbolic link on it followed, also one whose target
// is not there yet (a link made before its adapter is plugged in), "." and ".." taken
// out; the path as given where it cannot be worked out.
std::string LeadsTo(const std::string& port) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::absolute(port, error);
  for (int links = 0; !error && links < 40; ++links) {
    path = fs::weakly_canonical(path, error);  // what is there, links followed
    struct stat st {};
    if (error || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // A link whose target is not there: on to its target.
    const fs::path target = fs::read_symlink(path, error);
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return error ? port : path.string();
}

}  // namespace

PortDevice FindPortDevice(const std::string& port) {
  struct stat st {};
  if (::stat(port.c_str(), &st) != 0) {
    // Not there yet: two ways to one place are one port all the same.
    if (errno == ENOENT) return PortDevice{false, "path " + LeadsTo(port)};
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
