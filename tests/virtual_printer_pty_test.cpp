// The virtual printer on a pty, end to end: a control's own port layer at one end, the
// simulator with the virtual printer's host at the other. The busy signal while a
// closing prints, a closing carried out but answered late or never, and a printer that
// stops after answering a command until its control file changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/kr40.h"
#include "link/frame.h"
#include "platform/posix_port.h"
#include "sim/fiscal_host.h"
#include "sim/simulator.h"

namespace fiscal {
namespace {

using namespace std::chrono_literals;

struct VirtualPrinterOnPty {
  explicit VirtualPrinterOnPty(sim::HostOptions options = {})
      : host(options, sim::FiscalState{}, nullptr) {
    printer.SetResponder([this](const sim::Request& r) { return host.Respond(r); });
    const std::string pty = printer.slave_path();
    auto port = std::make_unique<PosixPort>([pty](int16_t) { return pty; });
    kr40 = std::make_unique<KR40>(Edition::Newer, std::move(port));
  }
  // Before the simulator, which calls it until it stops.
  sim::FiscalHost host;
  sim::Simulator printer;
  std::unique_ptr<KR40> kr40;
};

void SellOne(KR40& fp) {
  Text des = "Pan", cant = "1", monto = "1", tasa = "16", pago = "2";
  int16_t efecto = 0;
  ASSERT_TRUE(fp.AbrirCF());
  ASSERT_TRUE(fp.Item(des, efecto, cant, monto, tasa));
  ASSERT_TRUE(fp.PagoCF(pago));
}

TEST(VirtualPrinterPtyTest, TheClosingSendsDC2WhileItPrints) {
  VirtualPrinterOnPty rig;
  std::atomic<int> busy{0};
  rig.printer.SetLog([&busy](const std::string& line) {
    if (line.rfind("busy", 0) == 0) ++busy;
  });
  Text z = "Z";
  EXPECT_TRUE(rig.kr40->CierreDiario(z));
  EXPECT_GE(busy.load(), 3);
  EXPECT_EQ(rig.kr40->Resp_(3), "1");
}

TEST(VirtualPrinterPtyTest, AClosingAnsweredLateOrNever) {
  sim::HostOptions late;
  late.unanswered = 'E';
  late.unanswered_late = 400ms;
  VirtualPrinterOnPty rig(late);
  SellOne(*rig.kr40);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(rig.kr40->CerrarCF());  // still within the control's wait
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);

  sim::HostOptions never;
  never.unanswered = 'E';
  VirtualPrinterOnPty silent(never);
  SellOne(*silent.kr40);
  // The closing written straight onto the line: carried out, no answer.
  const int fd = ::open(silent.printer.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const Text frame = RequestFrame("E", 40) + Checksum(RequestFrame("E", 40));
  // Counted before the frame goes out: the printer may take it before write returns.
  const std::size_t n = silent.printer.requests().size();
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  ASSERT_TRUE(silent.printer.WaitForAnswered(n + 1, 5s));
  ::close(fd);
  ASSERT_EQ(silent.printer.requests().size(), n + 1);
  EXPECT_EQ(silent.printer.requests().back().body, "E");
  EXPECT_EQ(silent.printer.requests().back().answer, "");
  EXPECT_EQ(silent.host.printer().state().document, sim::Document::kNone);
  EXPECT_EQ(silent.host.printer().state().day.receipts, 1);
}

TEST(VirtualPrinterPtyTest, HeldAfterACommandUntilTheControlFileChanges) {
  char folder[] = "/tmp/virtual-printer-pty-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  sim::HostOptions options;
  options.control_path = std::string(folder) + "/conditions";
  options.hold_after = 'B';
  options.hold_after_nth = 2;
  VirtualPrinterOnPty rig(options);
  std::mutex mutex;
  std::condition_variable logged;
  std::vector<std::string> lines;
  rig.printer.SetLog([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line.substr(0, line.find(' ')));
    logged.notify_all();
  });
  Text des = "Pan", cant = "1", monto = "1", tasa = "16";
  int16_t efecto = 0;
  ASSERT_TRUE(rig.kr40->AbrirCF());
  ASSERT_TRUE(rig.kr40->Item(des, efecto, cant, monto, tasa));  // the first item: no hold
  des = "Pan", cant = "1", monto = "1", tasa = "16";
  ASSERT_TRUE(rig.kr40->Item(des, efecto, cant, monto, tasa));  // answered, then held
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(logged.wait_for(lock, 10s, [&] { return lines.back() == "holding"; }));
  }
  // The next request waits on the line while the printer holds.
  const int fd = ::open(rig.printer.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const Text frame = RequestFrame("8\x1cN", 41) + Checksum(RequestFrame("8\x1cN", 41));
  const std::size_t n = rig.printer.requests().size();
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  std::ofstream(options.control_path) << "# go on\n";
  ASSERT_TRUE(rig.printer.WaitForAnswered(n + 1, 10s));
  ::close(fd);
  {
    // The answer is counted once written, and logged just after.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(logged.wait_for(lock, 10s, [&] { return lines.back() == "reply"; }));
    // Held after the reply of the second item, and the request read only once it went on.
    const std::vector<std::string> tail(lines.end() - std::min<std::size_t>(lines.size(), 6),
                                        lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"request", "reply", "holding", "going", "request",
                                              "reply"}));
  }
  EXPECT_EQ(rig.printer.requests().back().body, "8\x1cN");
  std::remove(options.control_path.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace fiscal
