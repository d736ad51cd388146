// The virtual printer on a pty, end to end: a control's own port layer at one end, the
// simulator with the virtual printer's host at the other. The busy signal while a
// closing prints, and a closing carried out but answered late or never.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace fiscal
