// What fiscald tells systemd, as systemd's socket receives it: each message to a socket
// at a path and in the abstract namespace, the watchdog's interval read from the
// variables systemd sets, and the journal's stream told from another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "service/systemd_notify.h"
#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

using service::SystemdNotifier;
using std::chrono::microseconds;

// A datagram socket as systemd's notification socket: at a path, or with '@' first in
// the abstract namespace.
class NotifySocket {
 public:
  explicit NotifySocket(std::string address) : address_(std::move(address)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path, address_.data(), address_.size());
    if (address_[0] == '@') at.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), length) != 0)
      throw std::runtime_error("cannot bind " + address_ + ": " + std::strerror(errno));
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& address() const { return address_; }

  // The next datagram; "" when none came within a minute.
  std::string Next() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) return "";
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }
  // Takes datagrams until `message` came (true) or none came for a minute; each one
  // taken is kept in `seen`.
  bool WaitFor(const std::string& message) {
    for (std::string got = Next(); !got.empty(); got = Next()) {
      seen.push_back(got);
      if (got == message) return true;
    }
    return false;
  }

  std::vector<std::string> seen;

 private:
  std::string address_;
  int fd_ = -1;
};

// An abstract name no other test run holds.
std::string AbstractName() {
  static int n = 0;
  return "@fiscald-notify-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

TEST(SystemdNotifyTest, EachMessageIsOneDatagramToASocketAtAPathOrInTheAbstractNamespace) {
  TempDir dir("systemd-notify");
  NotifySocket at_path(dir / "notify");
  NotifySocket abstract(AbstractName());
  const struct {
    std::function<bool(const SystemdNotifier&)> send;
    std::string datagram;
  } cases[] = {
      {[](const SystemdNotifier& s) { return s.Ready(); }, "READY=1"},
      {[](const SystemdNotifier& s) { return s.Watchdog(); }, "WATCHDOG=1"},
      {[](const SystemdNotifier& s) { return s.Status("serving 2 printers"); },
       "STATUS=serving 2 printers"},
      // A line break would begin another assignment.
      {[](const SystemdNotifier& s) { return s.Status("jammed\nREADY=1"); },
       "STATUS=jammed READY=1"},
      {[](const SystemdNotifier& s) { return s.Stopping(); }, "STOPPING=1"},
  };
  for (NotifySocket* socket : {&at_path, &abstract}) {
    const SystemdNotifier systemd(socket->address());
    for (const auto& c : cases) {
      EXPECT_TRUE(c.send(systemd)) << socket->address() << ": " << std::strerror(errno);
      EXPECT_EQ(socket->Next(), c.datagram) << socket->address();
    }
  }
}

TEST(SystemdNotifyTest, WithoutASocketNothingIsSentAndASocketNotThereIsNotTold) {
  TempDir dir("systemd-notify");
  const struct {
    std::string address;
    int error;  // errno after the message; 0: nothing was tried
  } cases[] = {
      {"", 0},
      {dir / "nobody-listens", ENOENT},
      {"vsock:2:1234", EAFNOSUPPORT},  // a kind of socket this service does not speak
      {"/" + std::string(200, 'x'), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    const SystemdNotifier systemd(c.address);
    errno = 0;
    EXPECT_FALSE(systemd.Ready()) << c.address;
    EXPECT_EQ(errno, c.error) << c.address;
    EXPECT_EQ(systemd.enabled(), !c.address.empty()) << c.address;
  }
}

TEST(SystemdNotifyTest, TheWatchdogIsThisProcesssWhenItsPidIsUnsetOrOurs) {
  const std::string ours = std::to_string(::getpid());
  const std::string another = std::to_string(::getpid() + 1);
  const struct {
    const char* socket;
    const char* usec;
    const char* pid;
    bool enabled;
    microseconds interval;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, microseconds(0)},
      {"/run/systemd/notify", nullptr, nullptr, true, microseconds(0)},
      {"/run/systemd/notify", "30000000", nullptr, true, microseconds(30000000)},
      {"/run/systemd/notify", "30000000", ours.c_str(), true, microseconds(30000000)},
      // Inherited from the parent that systemd watches: not this process's to feed.
      {"/run/systemd/notify", "30000000", another.c_str(), true, microseconds(0)},
      {"/run/systemd/notify", "30s", nullptr, true, microseconds(0)},
      {"/run/systemd/notify", "-5", nullptr, true, microseconds(0)},
      {"/run/systemd/notify", "30000000", "me", true, microseconds(0)},
      // No socket to feed it through.
      {nullptr, "30000000", nullptr, false, microseconds(0)},
      {"", "30000000", nullptr, false, microseconds(0)},
  };
  for (const auto& c : cases) {
    const SystemdNotifier systemd = SystemdNotifier::From(c.socket, c.usec, c.pid);
    const std::string which = std::string(c.socket ? c.socket : "(unset)") + " " +
                              (c.usec ? c.usec : "(unset)") + " " + (c.pid ? c.pid : "(unset)");
    EXPECT_EQ(systemd.enabled(), c.enabled) << which;
    EXPECT_EQ(systemd.watchdog_interval().count(), c.interval.count()) << which;
  }
}

// "DEVICE:INODE" of the file open at `fd`, as systemd writes $JOURNAL_STREAM.
std::string StreamName(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(SystemdNotifyTest, TheJournalsStreamIsTheDescriptorOfItsDeviceAndInode) {
  int journal[2];
  int elsewhere[2];
  ASSERT_EQ(::pipe(journal), 0);
  ASSERT_EQ(::pipe(elsewhere), 0);
  const std::string name = StreamName(journal[1]);
  const std::string device = name.substr(0, name.find(':'));
  const std::string no_inode = device + ":";
  const std::string trailing = name + "x";
  const struct {
    const char* variable;
    int fd;
    bool journal;
  } cases[] = {
      {name.c_str(), journal[1], true},
      // Standard error sent elsewhere by a parent that inherited the variable.
      {name.c_str(), elsewhere[1], false},
      {nullptr, journal[1], false},
      {"", journal[1], false},
      {device.c_str(), journal[1], false},
      {no_inode.c_str(), journal[1], false},
      {trailing.c_str(), journal[1], false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::IsJournalStream(c.variable, c.fd), c.journal)
        << (c.variable ? c.variable : "(unset)") << " on " << c.fd;
  }
  for (int fd : {journal[0], journal[1], elsewhere[0], elsewhere[1]}) ::close(fd);
}

}  // namespace
}  // namespace fiscal::testing
