#include "platform/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/automation_error.h"

namespace fiscal {

namespace {

// Margin on top of the line time that a write of n bytes may take before it fails.
constexpr std::chrono::seconds kWriteMargin{2};

// A wait sleeps through the line time of bytes on their way only when that is longer
// than this (and a timer's slack).
constexpr std::chrono::microseconds kShortestNap{200};

struct Speed {
  uint32_t baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// The speed's entry in the table, or null when termios has no code for it.
const Speed* FindSpeed(uint32_t baud) {
  const auto speed = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                  [baud](const Speed& s) { return s.baud == baud; });
  return speed == std::end(kSpeeds) ? nullptr : speed;
}

// A Settings text with a speed termios has; raises kErrInvalidPropertyValue otherwise.
LineSettings ParseSettings(const Text& settings) {
  const LineSettings line = ParseLineSettings(settings);
  if (FindSpeed(line.baud) == nullptr) RaiseInvalidPropertyValue();
  return line;
}

tcflag_t ParityFlags(Parity parity) {
  switch (parity) {
    case Parity::None:
      break;
    case Parity::Even:
      return PARENB;
    case Parity::Odd:
      return PARENB | PARODD;
    case Parity::Mark:
      return PARENB | PARODD | CMSPAR;
    case Parity::Space:
      return PARENB | CMSPAR;
  }
  return 0;
}

tcflag_t SizeFlag(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

std::string SystemMessage(int error) {
  return std::strerror(error);
}

timespec ToTimespec(std::chrono::nanoseconds d) {
  timespec ts{};
  if (d.count() <= 0) return ts;
  ts.tv_sec = static_cast<time_t>(d.count() / 1000000000);
  ts.tv_nsec = static_cast<long>(d.count() % 1000000000);
  return ts;
}

}  // namespace

PosixPort::PosixPort() : PosixPort(DeviceMap()) {}

PosixPort::PosixPort(DeviceMap device_for)
    : QueuedPort(&ParseSettings), device_for_(std::move(device_for)) {}

PosixPort::~PosixPort() {
  Close();
}

std::string PosixPort::DefaultDevicePath(int16_t port) {
  const std::string name = "FISCAL_PORT_" + std::to_string(port);
  const char* value = std::getenv(name.c_str());
  if (value != nullptr && *value != '\0') return value;
  return "/dev/ttyS" + std::to_string(port - 1);
}

void PosixPort::OpenDevice(int16_t port) {
  const std::string path = device_for_ ? device_for_(port) : DefaultDevicePath(port);
  lock_.Acquire(LockPathOf(port, path));
  try {
    OpenLocked(path);
  } catch (...) {
    lock_.Release();
    throw;
  }
}

const std::string& PosixPort::LockPathOf(int16_t port, const std::string& device) {
  // The name is worked out again (links followed) whenever the path leads to another
  // device than it did: a printer back on another pty behind the same link, a by-id link
  // moved. A path that leads nowhere is not remembered.
  struct stat st {};
  const bool found = ::stat(device.c_str(), &st) == 0;
  const auto known = known_.find(port);
  if (found && known != known_.end() && known->second.device == device &&
      known->second.rdev == st.st_rdev && known->second.ino == st.st_ino) {
    return known->second.lock;
  }
  KnownDevice& entry = known_[port];
  entry = KnownDevice{found ? device : std::string(), found ? st.st_rdev : 0, found ? st.st_ino : 0,
                      LockFile::PathFor(device)};
  return entry.lock;
}

void PosixPort::OpenLocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw AutomationError(error == EBUSY ? kErrPortAlreadyOpen : kErrPortNotAvailable, "",
                          path + ": " + SystemMessage(error));
  }
  const auto refuse = [&](int32_t number, const std::string& what, int error) {
    ::close(fd);
    throw AutomationError(number, "", path + ": " + what + ": " + SystemMessage(error));
  };
  // The line as it was found, to leave it so; a device without one is not a terminal.
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    const int error = errno;
    refuse(kErrPortNotAvailable, error == ENOTTY ? "not a serial device" : "line settings", error);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    refuse(error == EWOULDBLOCK ? kErrPortAlreadyOpen : kErrPortNotAvailable, "lock", error);
  }
  if (::ioctl(fd, TIOCEXCL) != 0) refuse(kErrPortNotAvailable, "exclusive mode", errno);
  fd_ = fd;
  device_ = path;
  saved_ = saved;
  saved_valid_ = true;
}

void PosixPort::ApplyLine(const LineSettings& line) {
  // Built on the line as it was found (every field that matters is set here).
  termios tio = saved_;
  ::cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD | SizeFlag(line.data_bits) | ParityFlags(line.parity);
  // 1.5 stop bits is what a UART gives for two stop bits at five data bits.
  if (line.stop_bits != StopBits::One) tio.c_cflag |= CSTOPB;
  if (line.parity != Parity::None) tio.c_iflag |= INPCK;
  // One byte wakes a poll; with O_NONBLOCK a read returns what is there, and EAGAIN when
  // nothing is, so a read of 0 bytes means the device hung up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = FindSpeed(line.baud)->code;  // checked when the settings were taken
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) Fail("speed", errno);
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) Fail("line settings", errno);
}

void PosixPort::CloseDevice() noexcept {
  if (fd_ < 0) return;
  // Best effort on a device that may be gone: leave the terminal as it was found.
  if (saved_valid_) ::tcsetattr(fd_, TCSANOW, &saved_);
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  lock_.Release();
  fd_ = -1;
  last_read_ = {};
  device_.clear();
  saved_valid_ = false;
}

std::optional<OwedRecord> PosixPort::ReadOwedRecord() {
  if (!PortOpen() || lock_.path().empty()) return std::nullopt;
  owed_.Open(lock_.path());
  return owed_.Read();
}

void PosixPort::WriteOwedRecord(const OwedRecord& record) {
  if (!PortOpen() || lock_.path().empty()) return;
  owed_.Open(lock_.path());
  owed_.Write(record);
}

void PosixPort::Fail(const std::string& what, int error) {
  QueuedPort::Fail(what, SystemMessage(error));
}

void PosixPort::WriteDevice(const Text& data) {
  const auto line_time = CharacterTime(line()) * static_cast<long long>(data.size());
  const auto until = std::chrono::steady_clock::now() + line_time + kWriteMargin;

  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Fail("write", errno);
    // The device takes no more for now: wait until it does, within the time limit.
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) Fail("write", ETIMEDOUT);
    pollfd pfd{fd_, POLLOUT, 0};
    const timespec ts = ToTimespec(left);
    const int r = ::ppoll(&pfd, 1, &ts, nullptr);
    if (r < 0 && errno != EINTR) Fail("write", errno);
    if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) Fail("write", EIO);
  }
}

std::size_t PosixPort::ReadWaiting(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) {
      last_read_ = std::chrono::steady_clock::now();
      return static_cast<std::size_t>(n);
    }
    if (n == 0) Fail("read", EIO);  // hung up
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    Fail("read", errno);
  }
}

void PosixPort::DiscardDevice(bool output) {
  if (::tcflush(fd_, output ? TCIOFLUSH : TCIFLUSH) != 0) Fail("flush", errno);
}

void PosixPort::WaitReadable(std::size_t wanted, std::chrono::nanoseconds timeout, Text& taken) {
  using SteadyClock = std::chrono::steady_clock;
  const auto character = std::chrono::duration_cast<SteadyClock::duration>(CharacterTime(line()));
  const auto quiet = std::chrono::duration_cast<SteadyClock::duration>(QuietTime(line()));
  const auto until = SteadyClock::now() + timeout;
  std::size_t got = 0;
  // Bytes read a moment ago are the head of more on their way, one a character's time.
  bool flowing = last_read_ + quiet > SteadyClock::now();
  const auto take = [&] {
    char buffer[4096];
    while (const std::size_t n = ReadWaiting(buffer, sizeof buffer)) {
      taken.append(buffer, n);
      got += n;
      if (n < sizeof buffer) break;
    }
  };
  while (got < wanted) {
    const auto now = SteadyClock::now();
    if (now >= until) return;
    auto wake = until;
    if (flowing) {
      // None of the missing bytes but the first is in before the line time of those
      // before it: sleep through all but the last one's (a wake-up a wait, not a byte)...
      const SteadyClock::time_point all_in =
          last_read_ + character * static_cast<SteadyClock::rep>(wanted - got);
      const auto nap_end = std::min(all_in - character, until);
      if (nap_end - now > kShortestNap) {
        const timespec ts = ToTimespec(nap_end - now);
        ::nanosleep(&ts, nullptr);  // an interruption only shortens the nap
        take();
        continue;
      }
      // ...then wait for the rest, or for the line to fall quiet.
      wake = std::min(until, std::max(all_in, last_read_) + quiet);
    }
    pollfd pfd{fd_, POLLIN, 0};
    const timespec ts = ToTimespec(wake - now);
    const int r = ::ppoll(&pfd, 1, &ts, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      MarkBroken("poll", SystemMessage(errno));
      return;
    }
    if (r == 0) {
      // Quiet after bytes of this wait: what came is all there is for now. Quiet before
      // any: nothing is on its way after all, so the wait goes on for the first byte.
      if (flowing && got > 0 && wake < until) return;
      flowing = false;
      continue;
    }
    if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      MarkBroken("poll", "the device hung up");
      return;
    }
    take();
    flowing = true;
  }
}

std::unique_ptr<Port> MakeSystemPort() {
  return std::make_unique<PosixPort>();
}

}  // namespace fiscal
