// The virtual printer on the simulator's line: conditions switched through the control
// file, a command carried out and not answered, the paper files, a frame with a wrong
// checksum.
#include "sim/fiscal_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/frame.h"

namespace fiscal::sim {
namespace {

// Gives each test a temporary directory of its own, so no conditions or paper carry over from
// another test. The paths are filled in before the test body, which may still change the options
// and then builds its host from them.
class FiscalHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fiscal-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    options_.control_path = dir_ + "/conditions";
    options_.roll_path = dir_ + "/roll";
    options_.slip_path = dir_ + "/slip";
  }
  void TearDown() override {
    // The files go first because rmdir only removes an empty directory. A file that a test never
    // created makes remove fail, and that result is ignored.
    for (const char* f : {"/conditions", "/roll", "/slip"}) std::remove((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }
  void Conditions(const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next request is handled.
    std::ofstream(options_.control_path, std::ios::trunc) << text;
  }
  // Gives an empty string for a file that does not exist, which the tests use to show that nothing
  // was printed.
  std::string Read(const std::string& path) const {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static Request Of(const std::string& body, bool checksum_ok = true) {
    Request r;
    r.body = body;
    r.checksum_ok = checksum_ok;
    return r;
  }

  std::string dir_;
  HostOptions options_;
  std::vector<std::string> log_;
};

// Strings rather than characters, so that joining them to a literal with + builds text; a plain
// character there would move the literal's pointer instead.
const std::string kFs(1, kFS), kDel(1, kDEL);

// An opening command with eight fields, each holding only the kDEL byte.
std::string Open() {
  std::string body = "@";
  for (int i = 0; i < 8; ++i) body += kFs + kDel;
  return body;
}

TEST_F(FiscalHostTest, ConditionsSwitchedThroughTheControlFile) {
  FiscalHost host(options_, FiscalState{}, [this](const std::string& l) { log_.push_back(l); });
  EXPECT_EQ(host.Respond(Of("Y")).fields[0], "0080");  // no file: all clear
  // A line starting with # is skipped, and words are split by blanks or line ends. The unknown
  // word is reported in the log while the other two still take effect.
  Conditions("# rehearsal\npaper-out   cover-open\nsmoke\n");
  const Answer refused = host.Respond(Of(Open()));
  EXPECT_EQ(refused.fields[0], "8006");
  EXPECT_EQ(refused.fields[1], "8604");
  EXPECT_EQ(host.printer().state().last_receipt, 0);
  Conditions("paper-low");
  // Low paper only adds 0x0008 to the clear status 0x0080 and does not block the receipt.
  EXPECT_EQ(host.Respond(Of(Open())).fields[0], "0088");
  Conditions("");
  EXPECT_EQ(host.Respond(Of("Y")).fields[0], "0080");
  // Three entries for five requests: a line is written when the conditions change, not each time a
  // request comes in.
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "conditions: paper-out cover-open (unknown word \"smoke\" ignored)",
                      "conditions: paper-low", "conditions: none"}));
}

TEST_F(FiscalHostTest, TheChosenRequestIsCarriedOutAndNotAnswered) {
  options_.unanswered = 'E';
  // Counts only requests with the chosen command, so the openings and items in between do not
  // matter and the second close is the one withheld.
  options_.unanswered_nth = 2;
  FiscalHost host(options_, FiscalState{}, nullptr);
  const std::string item = "B" + kFs + "Pan" + kFs + "1000" + kFs + "100" + kFs + "0" + kFs + "M";
  for (int receipt = 1; receipt <= 3; ++receipt) {
    host.Respond(Of(Open()));
    host.Respond(Of(item));
    const Answer close = host.Respond(Of("E" + kFs + "A"));
    EXPECT_EQ(close.withhold, receipt == 2) << receipt;
    // The withheld answer is still filled in, with the receipt number in its third field; only the
    // flag says that it must not be sent.
    EXPECT_EQ(close.fields[2], std::to_string(receipt));  // carried out all the same
  }
  EXPECT_EQ(host.printer().state().day.receipts, 3);
  // The paper shows all three receipts.
  const std::string roll = Read(options_.roll_path);
  EXPECT_NE(roll.find("FACTURA N.                      00000003"), std::string::npos) << roll;
}

TEST_F(FiscalHostTest, AWrongChecksumIsNotCarriedOut) {
  FiscalHost host(options_, FiscalState{}, nullptr);
  const Answer a = host.Respond(Of(Open(), false));
  EXPECT_EQ(a.fields, (std::vector<std::string>{"0080", "8700"}));
  // The same body would open a receipt with a good checksum, so an idle printer and an empty roll
  // show that it was dropped before taking effect.
  EXPECT_EQ(host.printer().state().document, Document::kNone);
  EXPECT_EQ(Read(options_.roll_path), "");
}

TEST_F(FiscalHostTest, ChequesGoToTheSlipPaper) {
  FiscalHost host(options_, FiscalState{}, nullptr);
  host.Respond(Of("\xA0"));
  // The name arrives with the single byte E9 and is written to the slip file as the UTF-8 pair C3
  // A9. The amount 25,00 appears both in figures and in words.
  host.Respond(Of("\xAA" + kFs + "25,00" + kFs + "Pedro P\xE9rez" + kFs + "23-12-2026" + kFs));
  EXPECT_EQ(Read(options_.slip_path),
            "CHEQUE                          Bs 25,00\n"
            "PAGUESE A LA ORDEN DE: Pedro P\xC3\xA9rez\n"
            "LA CANTIDAD DE: VEINTICINCO CON 00/100\n"
            "FECHA: 23-12-2026\n"
            "- - - - - - - - - 8< - - - - - - - - - -\n");
  EXPECT_EQ(Read(options_.roll_path), "");
}

}  // namespace
}  // namespace fiscal::sim
