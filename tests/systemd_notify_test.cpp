// What fiscald tells systemd, as systemd's socket receives it: each message to a socket
// at a path and in the abstract namespace, the watchdog's interval read from the
// variables systemd sets, the journal's stream told from another, and fiscald itself
// under a unit's variables: READY=1 once it listens, its STATUS, WATCHDOG=1 while it runs,
// STOPPING=1 at SIGTERM, and its log with the journal's priorities.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "service/systemd_notify.h"
#include "support/service_rig.h"

extern char** environ;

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

// fiscald started as a unit of Type=notify starts it: `variables` set (and systemd's
// own left out of what the test inherited), standard output on a pipe, standard error
// into `errors`.
struct Fiscald {
  Fiscald(const std::vector<std::string>& args, const std::vector<std::string>& variables,
          int errors) {
    std::vector<std::string> environment;
    for (char** v = environ; *v != nullptr; ++v) {
      const std::string variable = *v;
      bool systemds = false;
      for (const char* name :
           {"NOTIFY_SOCKET=", "WATCHDOG_USEC=", "WATCHDOG_PID=", "JOURNAL_STREAM="})
        systemds = systemds || variable.rfind(name, 0) == 0;
      if (!systemds) environment.push_back(variable);
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (std::string& v : environment) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> command{FISCALD_PATH};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(errors, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    output = out[0];
  }
  ~Fiscald() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(output);
  }
  // Its first line on standard output.
  std::string FirstLine() const {
    std::string line;
    char c = 0;
    while (::read(output, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Its exit status once it ended; -1 when a signal ended it.
  int Wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid = -1;
  int output = -1;
};

TEST(SystemdNotifyTest, FiscaldIsReadyOnceItListensFeedsTheWatchdogAndSaysItStops) {
  TempDir dir("systemd-notify");
  NotifySocket systemd(dir / "notify");
  // systemd's journal stream is a socket; any file tells the same by device and inode.
  const std::string log_path = dir / "fiscald.err";
  const int errors = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(errors, 0);
  Fiscald fiscald({"--virtual", dir / "shop", "--listen", "127.0.0.1:0"},
                  {"NOTIFY_SOCKET=" + systemd.address(), "WATCHDOG_USEC=1000000",
                   "JOURNAL_STREAM=" + StreamName(errors)},
                  errors);
  ::close(errors);

  ASSERT_TRUE(systemd.WaitFor("READY=1")) << ::testing::PrintToString(systemd.seen);
  EXPECT_EQ(systemd.seen, std::vector<std::string>{"READY=1"});  // nothing before it
  const std::string ready = fiscald.FirstLine();
  ASSERT_EQ(ready.rfind("ready http://127.0.0.1:", 0), 0u) << ready;
  const std::string url = ready.substr(std::string("ready ").size());
  // It answers by then: READY=1 came once it listened.
  const std::size_t colon = url.rfind(':');
  httplib::Client client("127.0.0.1", std::stoi(url.substr(colon + 1)));
  const auto printers = client.Get("/v1/printers");
  ASSERT_TRUE(printers);
  EXPECT_EQ(printers->status, 200);

  EXPECT_TRUE(systemd.WaitFor("STATUS=serving 1 printer on " + url))
      << ::testing::PrintToString(systemd.seen);
  EXPECT_TRUE(systemd.WaitFor("WATCHDOG=1")) << ::testing::PrintToString(systemd.seen);
  EXPECT_TRUE(systemd.WaitFor("WATCHDOG=1")) << ::testing::PrintToString(systemd.seen);

  ::kill(fiscald.pid, SIGTERM);
  EXPECT_TRUE(systemd.WaitFor("STOPPING=1")) << ::testing::PrintToString(systemd.seen);
  EXPECT_EQ(fiscald.Wait(), 0);

  // Its log, with the journal's priority before each line: the first names its version,
  // address, journal and printer.
  std::istringstream log(ReadFile(log_path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  std::smatch first;
  ASSERT_TRUE(std::regex_match(lines.front(), first, std::regex("<6>" + stamp + "(.*)")))
      << lines.front();
  const std::string start = std::string("info fiscald ") + FISCALD_VERSION + " listening on " +
                            url + " (TLS off), journal " + dir / "shop" +
                            "/journal.db, 1 printer: till KR40 newer on /dev/pts/";
  EXPECT_EQ(first[1].str().substr(0, start.size()), start);
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, std::regex("(<6>" + stamp + "info|<4>" + stamp +
                                                  "warning|<3>" + stamp + "error) .*")))
        << line;
  }
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("<6>" + stamp + "info stopped")))
      << lines.back();
}

}  // namespace
}  // namespace fiscal::testing
