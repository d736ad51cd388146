#include "service/systemd_notify.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#ifdef _WIN32
#include <process.h>

namespace fiscal::service {
namespace {

// No service manager of this kind on Windows: nothing to send, no journal's stream.
long ThisProcess() {
  return static_cast<long>(_getpid());
}

bool SendDatagram(const std::string&, const std::string&) {
  errno = ENOSYS;
  return false;
}

bool IsFile(int, unsigned long long, unsigned long long) {
  return false;
}

}  // namespace
}  // namespace fiscal::service

#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace fiscal::service {
namespace {

long ThisProcess() {
  return static_cast<long>(::getpid());
}

// One datagram to the AF_UNIX socket at `address` (a path, or '@' and a name in the
// abstract namespace), from a socket of its own, closed again: nothing is kept open
// between messages and several threads may send at once. A manager that does not take
// the message within a second (its queue full) loses it rather than holding the service.
bool SendDatagram(const std::string& address, const std::string& message) {
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  if (address.empty() || (address[0] != '/' && address[0] != '@')) {
    errno = EAFNOSUPPORT;
    return false;
  }
  if (address.size() >= sizeof to.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(to.sun_path, address.data(), address.size());
  const bool abstract = address[0] == '@';
  if (abstract) to.sun_path[0] = '\0';
  // An abstract name is all of its bytes, with no terminating zero.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  const ssize_t sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), length);
  const int error = errno;
  ::close(fd);
  errno = error;
  return sent == static_cast<ssize_t>(message.size());
}

bool IsFile(int fd, unsigned long long device, unsigned long long inode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace
}  // namespace fiscal::service
#endif

namespace fiscal::service {

namespace {

// A decimal number written whole, nothing before or after it; nullopt otherwise.
std::optional<unsigned long long> Decimal(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

SystemdNotifier SystemdNotifier::FromEnvironment() {
  return From(std::getenv("NOTIFY_SOCKET"), std::getenv("WATCHDOG_USEC"),
              std::getenv("WATCHDOG_PID"));
}

SystemdNotifier SystemdNotifier::From(const char* notify_socket, const char* watchdog_usec,
                                      const char* watchdog_pid) {
  const std::string address = notify_socket != nullptr ? notify_socket : "";
  std::chrono::microseconds watchdog(0);
  const bool ours = watchdog_pid == nullptr ||
                    Decimal(watchdog_pid) == static_cast<unsigned long long>(ThisProcess());
  if (!address.empty() && watchdog_usec != nullptr && ours) {
    const std::optional<unsigned long long> usec = Decimal(watchdog_usec);
    if (usec)
      watchdog = std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(*usec));
  }
  return SystemdNotifier(address, watchdog);
}

SystemdNotifier::SystemdNotifier(std::string address, std::chrono::microseconds watchdog)
    : address_(std::move(address)),
      watchdog_(address_.empty() ? std::chrono::microseconds(0) : watchdog) {}

bool SystemdNotifier::Ready() const {
  return Send("READY=1");
}

bool SystemdNotifier::Stopping() const {
  return Send("STOPPING=1");
}

bool SystemdNotifier::Watchdog() const {
  return Send("WATCHDOG=1");
}

bool SystemdNotifier::Status(const std::string& text) const {
  // The message is lines of NAME=VALUE: a line break would start another.
  std::string line = text;
  for (char& c : line)
    if (c == '\n') c = ' ';
  return Send("STATUS=" + line);
}

bool SystemdNotifier::Send(const std::string& message) const {
  if (address_.empty()) return false;
  return SendDatagram(address_, message);
}

bool IsJournalStream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr) return false;
  const std::string text = journal_stream;
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::optional<unsigned long long> device = Decimal(text.substr(0, colon));
  const std::optional<unsigned long long> inode = Decimal(text.substr(colon + 1));
  return device && inode && IsFile(fd, *device, *inode);
}

bool StandardErrorIsJournal() {
  return IsJournalStream(std::getenv("JOURNAL_STREAM"), 2);
}

}  // namespace fiscal::service
