// The real POSIX port and the exchange against the simulated printer on a pty.
//
// These tests open only ptys they created. So that no test in this program can ever
// reach a real serial device by accident, every port number that has no device of its
// own in the environment is pointed at a path that does not exist before any test runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/automation_error.h"
#include "control/control.h"
#include "link/frame.h"
#include "platform/posix_port.h"
#include "sim/simulator.h"
#include "tests/support/stalling_port.h"

namespace fiscal {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

const bool kNoRealDevices = [] {
  for (int n = kMinCommPort; n <= kMaxCommPort; ++n) {
    const std::string name = "FISCAL_PORT_" + std::to_string(n);
    const std::string path = "/nonexistent/fiscal-test-port-" + std::to_string(n);
    setenv(name.c_str(), path.c_str(), 0);
  }
  return true;
}();

const Text kPlaceholder{kSTX, kFS, kFS, kETX};

int OpenFds() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

double Since(std::chrono::steady_clock::time_point start) {
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Waits until `count` bytes wait unread at the pty's slave end. What the printer writes
// passes through the terminal's buffers and reaches the reading end a moment later.
bool AwaitUnread(int slave_fd, std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int unread = 0;
    if (::ioctl(slave_fd, FIONREAD, &unread) == 0 && static_cast<std::size_t>(unread) >= count)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// One control whose port 1 is a simulator's pty; other port numbers have no device.
struct Rig {
  Rig()
      : control(ControlClass::KR40, Edition::Newer, std::make_unique<PosixPort>([this](int16_t n) {
                  return n == 1 ? device : "/nonexistent/fiscal-test-port-" + std::to_string(n);
                })) {}

  // Sends `body`; returns the error number (0 when it went through) and how long it took.
  int Send(const Text& body = "E") {
    control.Salida = body;
    const auto start = std::chrono::steady_clock::now();
    try {
      control.Enviar();
      seconds = Since(start);
      return 0;
    } catch (const AutomationError& e) {
      seconds = Since(start);
      EXPECT_EQ(e.source(), "Time Out");
      EXPECT_EQ(e.description(), "Error de Comunicaion");
      return e.number();
    }
  }

  std::unique_ptr<sim::Simulator> printer = std::make_unique<sim::Simulator>();
  std::string device = printer->slave_path();
  Control control;
  double seconds = 0;
};

class PosixLinkTest : public ::testing::Test {
 protected:
  // Nothing may be left open: after the test, with the rig gone, the process holds
  // exactly the descriptors it held before.
  void SetUp() override {
    fds_before_ = OpenFds();
    rig_ = std::make_unique<Rig>();
  }
  void TearDown() override {
    EXPECT_FALSE(rig().control.Puerto().PortOpen());
    rig_.reset();
    EXPECT_EQ(OpenFds(), fds_before_) << "a descriptor was left open";
  }
  Rig& rig() { return *rig_; }
  // The reply the printer sent to the last request.
  // The simulator records an answer once its last byte is written, which may be just
  // after the control has taken it.
  Text LastReply() {
    rig().printer->WaitForAnswered(rig().printer->requests().size(), std::chrono::seconds(2));
    const auto requests = rig().printer->requests();
    return requests.empty() ? Text() : requests.back().answer;
  }

 private:
  std::unique_ptr<Rig> rig_;
  int fds_before_ = 0;
};

TEST_F(PosixLinkTest, ExchangesOverAndOverAgain) {
  rig().printer->SetFields('8', {"0080", "0600", "Z1F0012345"});
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rig().Send(i % 2 == 0 ? "E" : Text("8") + kFS + "N"), 0);
    ASSERT_TRUE(
        rig().printer->WaitForAnswered(static_cast<std::size_t>(i + 1), std::chrono::seconds(2)));
    const auto requests = rig().printer->requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(i + 1));
    const sim::Request& r = requests.back();
    EXPECT_EQ(r.body, i % 2 == 0 ? "E" : Text("8") + kFS + "N");
    EXPECT_TRUE(r.checksum_ok);
    EXPECT_EQ(r.sequence, rig().control.work().Secuencia);
    EXPECT_EQ(r.frame, rig().control.Salida + Checksum(rig().control.Salida));
    EXPECT_EQ(rig().control.Entrada, r.answer);
  }
  rig().control.RepartirRespuesta();
  rig().control.DecodificarEstados();
  EXPECT_EQ(rig().control.Resp_(3), "Z1F0012345");
  EXPECT_TRUE(rig().control.EstadoImpresora(7));
  EXPECT_TRUE(rig().control.EstadoFiscal(9));
}

TEST_F(PosixLinkTest, APrinterThatAnswersAtOnceLosesNoReply) {
  // The printer answers the moment the last checksum character is in, and the host may
  // stall after writing: a reply that the exchange discarded after the write would be
  // lost.
  sim::Behaviour at_once;
  at_once.delay = 0ms;
  rig().printer->SetBehaviour(at_once);
  // The host stalls after each write, in turn for 0, 0.2 and 0.4 ms.
  const std::string device = rig().device;
  Control control(
      ControlClass::KR40, Edition::Newer,
      std::make_unique<testing::StallingPort>(
          std::make_unique<PosixPort>([device](int16_t) { return device; }), [](int write) {
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (write % 3)));
          }));
  int failures = 0;
  int wrong = 0;
  constexpr int kExchanges = 1000;
  for (int i = 0; i < kExchanges; ++i) {
    control.Salida = "Y";
    try {
      control.Enviar();
      if (control.Entrada != rig().printer->ReplyFor("Y", control.work().Secuencia)) ++wrong;
    } catch (const AutomationError&) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << kExchanges << " exchanges";
  EXPECT_EQ(wrong, 0) << "of " << kExchanges << " exchanges";
  EXPECT_EQ(rig().printer->requests().size(), static_cast<std::size_t>(kExchanges));
}

TEST_F(PosixLinkTest, MisbehavingPrinterStillGetsThrough) {
  struct Case {
    const char* name;
    sim::Behaviour behaviour;
  };
  sim::Behaviour busy;
  busy.busy_count = 9;
  busy.busy_every = 40ms;
  sim::Behaviour split;
  split.split_at = {1, 4, 9, 15, 17};
  split.split_pause = 60ms;
  sim::Behaviour garbage;
  garbage.before = "noise\x12\x12";
  garbage.after = "trailing";
  garbage.split_at = {3};
  sim::Behaviour checksum_late;  // the ETX arrives with two checksum characters
  checksum_late.split_at = {16};
  checksum_late.split_pause = 300ms;
  const std::vector<Case> cases = {
      {"busy", busy}, {"split", split}, {"garbage", garbage}, {"checksum late", checksum_late}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig().printer->SetBehaviour(c.behaviour);
    ASSERT_EQ(rig().Send(), 0);
    const Text reply = rig().printer->ReplyFor("E", rig().control.work().Secuencia);
    EXPECT_EQ(rig().control.Entrada, reply);
  }
}

// A wait asks the line for the characters every reply frame has; a printer whose frame is
// shorter (here without a command byte) is answered once the line falls quiet after it,
// not at the end of the ten seconds.
TEST_F(PosixLinkTest, AFrameShorterThanAnyReplyIsTakenOnceTheLineFallsQuiet) {
  const Text short_frame = Text{kSTX, '$', kFS} + "0080" + kFS + "0600" + kETX + "0000";
  sim::Behaviour shorter;
  shorter.baud = 9600;
  shorter.before = short_frame;
  shorter.truncate = static_cast<int>(short_frame.size());
  rig().printer->SetBehaviour(shorter);
  ASSERT_EQ(rig().Send(), 0);
  EXPECT_EQ(rig().control.Entrada, short_frame);
  EXPECT_LT(rig().seconds, 5.0) << "waited for characters that never came";
}

TEST_F(PosixLinkTest, ReplyHeadsEchoTheSequenceByteUnlessThePrinterIsToldNotTo) {
  for (const bool echo : {true, false}) {
    SCOPED_TRACE(echo ? "echoes" : "does not echo");
    sim::Behaviour behaviour;
    behaviour.echo = echo;
    rig().printer->SetBehaviour(behaviour);
    Control control(ControlClass::KR40, Edition::Newer,
                    std::make_unique<PosixPort>([this](int16_t) { return rig().device; }));
    for (int i = 0; i < 4; ++i) {
      control.Salida = "Y";
      control.Enviar();
      const int head = static_cast<unsigned char>(control.Entrada.at(1));
      EXPECT_EQ(head, echo ? control.work().Secuencia : sim::kFixedHead);
      EXPECT_EQ(control.Entrada, LastReply());
    }
    EXPECT_EQ(control.printer_echoes(), echo);
  }
}

TEST_F(PosixLinkTest, LongestRequestGoesOutWhole) {
  ASSERT_EQ(rig().Send(Text(32764, 'x')), 0);
  const auto requests = rig().printer->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.size(), 32764u);
  EXPECT_TRUE(requests[0].checksum_ok);
}

TEST_F(PosixLinkTest, FailuresAreErrorTwoHundredAndTheNextCallWorks) {
  // Frame over 32767 characters: nothing is sent.
  EXPECT_EQ(rig().Send(Text(32765, 'x')), kErrCommunication);
  EXPECT_EQ(rig().control.Entrada, kPlaceholder);
  EXPECT_LT(rig().seconds, 1.0);

  // A port number without a device.
  rig().control.SetNPuerto(2);
  EXPECT_EQ(rig().Send(), kErrCommunication);
  EXPECT_LT(rig().seconds, 1.0);
  rig().control.SetNPuerto(1);

  // A path that is not a terminal.
  char file[] = "/tmp/fiscal-not-a-tty-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  rig().device = file;
  EXPECT_EQ(rig().Send(), kErrCommunication);
  EXPECT_LT(rig().seconds, 1.0);
  unlink(file);
  rig().device = rig().printer->slave_path();

  EXPECT_TRUE(rig().printer->requests().empty()) << "nothing reached the printer";
  ASSERT_EQ(rig().Send(), 0);
  EXPECT_EQ(rig().control.Entrada, LastReply());
}

TEST_F(PosixLinkTest, PortHeldByAnotherOpenerFailsAtOnce) {
  {
    // Another port component holding the device.
    PosixPort other([this](int16_t) { return rig().device; });
    other.SetPortOpen(true);
    EXPECT_EQ(rig().Send(), kErrCommunication);
    EXPECT_LT(rig().seconds, 1.0);
    EXPECT_EQ(rig().control.Entrada, kPlaceholder);
  }
  {
    // Any other program that locks the device.
    const int fd = open(rig().device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(rig().Send(), kErrCommunication);
    EXPECT_LT(rig().seconds, 1.0);
    close(fd);
  }
  EXPECT_TRUE(rig().printer->requests().empty());
  ASSERT_EQ(rig().Send(), 0);
}

TEST_F(PosixLinkTest, VanishedDeviceFailsAtOnce) {
  sim::Behaviour vanish;
  vanish.delay = 200ms;
  vanish.vanish = true;
  rig().printer->SetBehaviour(vanish);
  EXPECT_EQ(rig().Send(), kErrCommunication);
  EXPECT_LT(rig().seconds, 3.0) << "reported when the device went, not at the deadline";
  EXPECT_EQ(rig().control.Entrada, kPlaceholder);
  // The printer marks itself closed just after the hang-up the control has seen.
  ASSERT_TRUE(rig().printer->WaitForAnswered(1, 5s));
  EXPECT_TRUE(rig().printer->closed());

  // The device is gone: opening it fails at once.
  EXPECT_EQ(rig().Send(), kErrCommunication);
  EXPECT_LT(rig().seconds, 1.0);

  // A printer on a new line: the next call works.
  rig().printer = std::make_unique<sim::Simulator>();
  rig().device = rig().printer->slave_path();
  ASSERT_EQ(rig().Send(), 0);
  EXPECT_EQ(rig().control.Entrada, LastReply());
}

// Two ways a printer lets the deadline pass, run side by side in real time (the busy
// signal is timed with the fake clock in the exchange tests).
TEST(PosixLinkDeadline, SilenceAndFewCharacters) {
  struct Outcome {
    int error = -1;
    double seconds = 0;
    Text entrada;
    bool closed = false;
    int next_error = -1;
  };
  const auto run = [](sim::Behaviour behaviour, Outcome* out) {
    Rig rig;
    rig.printer->SetBehaviour(behaviour);
    out->error = rig.Send();
    out->seconds = rig.seconds;
    out->entrada = rig.control.Entrada;
    out->closed = !rig.control.Puerto().PortOpen();
    rig.printer->SetBehaviour(sim::Behaviour());
    out->next_error = rig.Send();
  };
  sim::Behaviour silent;
  silent.silent = true;
  sim::Behaviour few;
  few.truncate = 3;

  Outcome outcomes[2];
  std::thread threads[] = {std::thread(run, silent, &outcomes[0]),
                           std::thread(run, few, &outcomes[1])};
  for (auto& t : threads) t.join();

  const char* names[] = {"silent", "fewer than four characters"};
  const double earliest[] = {9.5, 9.5};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(outcomes[i].error, kErrCommunication);
    EXPECT_GE(outcomes[i].seconds, earliest[i] - 0.05);
    EXPECT_LT(outcomes[i].seconds, earliest[i] + 2.5);
    EXPECT_EQ(outcomes[i].entrada, kPlaceholder);
    EXPECT_TRUE(outcomes[i].closed);
    EXPECT_EQ(outcomes[i].next_error, 0);
  }
}

// The port component itself.
class PosixPortTest : public ::testing::Test {
 protected:
  sim::Simulator printer;
  PosixPort port{[this](int16_t) { return printer.slave_path(); }};
};

TEST_F(PosixPortTest, InitialValues) {
  EXPECT_EQ(port.CommPort(), 1);
  EXPECT_EQ(port.Settings(), "9600,n,8,1");
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(port.InBufferSize(), 1024);
  EXPECT_EQ(port.OutBufferSize(), 512);
  EXPECT_EQ(port.ParityReplace(), "?");
}

TEST_F(PosixPortTest, PortNumbersAndDevices) {
  for (int16_t bad : {int16_t{0}, int16_t{-3}, int16_t{256}}) {
    try {
      port.SetCommPort(bad);
      ADD_FAILURE() << bad;
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrInvalidPort);
    }
  }
  EXPECT_EQ(port.CommPort(), 1);
  port.SetCommPort(255);
  EXPECT_EQ(port.CommPort(), 255);

  // The environment names the device of a port; without it, /dev/ttyS<n-1>. The
  // default path is only looked at here, never opened.
  const char* saved = std::getenv("FISCAL_PORT_7");
  const std::string keep = saved != nullptr ? saved : "";
  unsetenv("FISCAL_PORT_7");
  EXPECT_EQ(PosixPort::DefaultDevicePath(7), "/dev/ttyS6");
  setenv("FISCAL_PORT_7", printer.slave_path().c_str(), 1);
  EXPECT_EQ(PosixPort::DefaultDevicePath(7), printer.slave_path());
  PosixPort by_environment;
  by_environment.SetCommPort(7);
  by_environment.SetPortOpen(true);
  EXPECT_EQ(by_environment.device(), printer.slave_path());
  by_environment.SetPortOpen(false);
  setenv("FISCAL_PORT_7", keep.empty() ? "/nonexistent/fiscal-test-port-7" : keep.c_str(), 1);
}

TEST_F(PosixPortTest, SecondOpenIsRefused) {
  port.SetPortOpen(true);
  try {
    port.SetPortOpen(true);
    ADD_FAILURE() << "opened twice";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrPortAlreadyOpen);
  }
  PosixPort other([this](int16_t) { return printer.slave_path(); });
  try {
    other.SetPortOpen(true);
    ADD_FAILURE() << "shared";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrPortAlreadyOpen);
  }
  EXPECT_FALSE(other.PortOpen());
  port.SetPortOpen(false);
  other.SetPortOpen(true);  // free again
  other.SetPortOpen(false);
}

TEST_F(PosixPortTest, Settings) {
  // A pty keeps its character size and parity to itself (always 8 bits, no parity), so
  // only the speed, the stop bits and the raw mode show on the simulator's side.
  struct Case {
    const char* text;
    speed_t speed;
    bool two_stop;
  };
  const std::vector<Case> good = {
      {"9600,n,8,1", B9600, false},     {"19200,E,7,2", B19200, true}, {"1200,o,8,1", B1200, false},
      {"115200,N,8,1", B115200, false}, {"4800,s,6,1", B4800, false},  {"300,m,5,1.5", B300, true},
  };
  port.SetPortOpen(true);
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    port.SetSettings(c.text);
    EXPECT_EQ(port.Settings(), c.text);
    termios tio{};
    ASSERT_EQ(tcgetattr(printer.slave_fd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  }
  port.SetSettings("9600,n,8,1");
  for (const char* bad : {"", "9600,n,8", "9600,n,8,1,1", "9601,n,8,1", "x,n,8,1", "9600,q,8,1",
                          "9600,n,9,1", "9600,n,8,3", "9600,,8,1"}) {
    SCOPED_TRACE(bad);
    try {
      port.SetSettings(bad);
      ADD_FAILURE() << "accepted";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrInvalidPropertyValue);
    }
    EXPECT_EQ(port.Settings(), "9600,n,8,1");
  }
  port.SetPortOpen(false);
  // Settings given while closed are applied at the next opening.
  port.SetSettings("2400,e,7,1");
  port.SetPortOpen(true);
  termios tio{};
  ASSERT_EQ(tcgetattr(printer.slave_fd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B2400);
  port.SetPortOpen(false);
}

TEST_F(PosixPortTest, ReceiveQueueAndWaiting) {
  sim::Behaviour slow;
  slow.delay = 150ms;
  printer.SetBehaviour(slow);
  port.SetPortOpen(true);
  const Text frame = RequestFrame("E", 40);
  port.Output(frame + Checksum(frame));
  port.SetInBufferCount(0);
  EXPECT_EQ(port.InBufferCount(), 0);

  // Waits for the reply and wakes when it comes, well before the time given.
  auto start = std::chrono::steady_clock::now();
  port.WaitForInput(20s);
  EXPECT_LT(Since(start), 10.0);
  const auto reply_size = static_cast<int16_t>(printer.ReplyFor("E", 40).size());
  // The rest of the reply may still be on its way through the pty.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (port.InBufferCount() < reply_size && std::chrono::steady_clock::now() < deadline)
    port.WaitForInput(deadline - std::chrono::steady_clock::now());
  const int16_t waiting = port.InBufferCount();
  EXPECT_EQ(waiting, reply_size);
  EXPECT_EQ(port.InBufferCount(), waiting) << "counting removes nothing";

  // Bytes already reported do not end a wait: it lasts the whole time given.
  start = std::chrono::steady_clock::now();
  port.WaitForInput(300ms);
  EXPECT_GE(Since(start), 0.29);

  EXPECT_EQ(port.Input(), printer.ReplyFor("E", 40));
  EXPECT_EQ(port.Input(), "");
  EXPECT_EQ(port.InBufferCount(), 0);

  // Clearing discards both the queue and what the device still holds.
  printer.SetBehaviour(sim::Behaviour());
  port.Output(frame + Checksum(frame));
  ASSERT_TRUE(printer.WaitForAnswered(2, 5s));
  ASSERT_TRUE(AwaitUnread(printer.slave_fd(), printer.ReplyFor("E", 40).size(), 5s));
  port.SetInBufferCount(0);
  EXPECT_EQ(port.InBufferCount(), 0);
  EXPECT_EQ(port.Input(), "");
  port.SetPortOpen(false);

  // Closed: the members that need the device refuse.
  EXPECT_THROW(port.Input(), AutomationError);
  EXPECT_THROW(port.InBufferCount(), AutomationError);
  EXPECT_THROW(port.Output("x"), AutomationError);
}

TEST_F(PosixPortTest, AWaitForBytesEndsOnceTheyAreAllThereOrTheLineFallsQuiet) {
  sim::Behaviour split;
  split.split_at = {3};
  split.split_pause = 200ms;
  split.baud = 9600;
  printer.SetBehaviour(split);
  port.SetPortOpen(true);
  const Text frame = RequestFrame("E", 40);
  const Text reply = printer.ReplyFor("E", 40);
  auto start = std::chrono::steady_clock::now();
  port.Output(frame + Checksum(frame));

  // The first three bytes, then 200 ms of silence: the wait for the whole reply ends
  // once the line has been quiet a few characters' time, with the three.
  port.WaitForBytes(static_cast<int16_t>(reply.size()), 20s);
  EXPECT_LT(Since(start), 0.19) << "waited through the silence";
  EXPECT_EQ(port.InBufferCount(), 3);
  // The next wait, with nothing on its way, waits for the rest: paced at the line's
  // rate, it ends once the last of them is there.
  port.WaitForBytes(static_cast<int16_t>(reply.size()), 20s);
  EXPECT_GE(Since(start), 0.19) << "woke before the last piece";
  EXPECT_EQ(port.InBufferCount(), static_cast<int16_t>(reply.size()));

  // Enough waiting: at once. More than will come: the whole time given.
  start = std::chrono::steady_clock::now();
  port.WaitForBytes(static_cast<int16_t>(reply.size()), 20s);
  EXPECT_LT(Since(start), 10.0);
  start = std::chrono::steady_clock::now();
  port.WaitForBytes(static_cast<int16_t>(reply.size() + 1), 300ms);
  EXPECT_GE(Since(start), 0.29);
  EXPECT_EQ(port.Input(), reply);
  port.SetPortOpen(false);
}

// The simulated printer at a line's rate takes the request in its line time too: the
// first byte of the answer comes no sooner than the request's bytes and its own.
TEST_F(PosixPortTest, APacedPrinterTakesTheRequestAtTheLinesRate) {
  sim::Behaviour paced;
  paced.baud = 1200;  // 8.33 ms a character
  printer.SetBehaviour(paced);
  port.SetPortOpen(true);
  const Text frame = RequestFrame("E", 40);
  const Text request = frame + Checksum(frame);
  const auto start = std::chrono::steady_clock::now();
  port.Output(request);
  port.WaitForInput(20s);
  EXPECT_GE(Since(start), static_cast<double>(request.size() + 1) * 10 / 1200);
  EXPECT_GE(port.InBufferCount(), 1);
  port.SetPortOpen(false);
}

TEST_F(PosixPortTest, HangUpIsAnErrorNotASpin) {
  sim::Behaviour vanish;
  vanish.delay = 100ms;
  vanish.vanish = true;
  printer.SetBehaviour(vanish);
  port.SetPortOpen(true);
  const Text frame = RequestFrame("E", 40);
  port.Output(frame + Checksum(frame));
  const auto start = std::chrono::steady_clock::now();
  port.WaitForInput(20s);
  EXPECT_LT(Since(start), 10.0);
  ASSERT_TRUE(printer.WaitForAnswered(1, 5s));
  try {
    port.InBufferCount();
    ADD_FAILURE() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrPortNotAvailable);
  }
  // Every later wait returns at once and every call fails, until the port is closed.
  port.WaitForInput(20s);
  EXPECT_LT(Since(start), 10.0);
  EXPECT_THROW(port.Input(), AutomationError);
  port.SetPortOpen(false);
  EXPECT_FALSE(port.PortOpen());
  try {
    port.SetPortOpen(true);
    ADD_FAILURE() << "opened a vanished device";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrPortNotAvailable);
  }
}

}  // namespace
}  // namespace fiscal
