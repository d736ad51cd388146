// The virtual printer's state file: what it keeps, that a crash while it is written
// loses nothing, and that a damaged or foreign file is refused, never reset.
#include "sim/state_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "link/frame.h"
#include "sim/fiscal_host.h"

namespace fiscal::sim {
namespace {

// Gives each test a directory of its own, so that tests running side by side do not share a state
// file.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to the literal, because mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/fiscal-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/printer.state";
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first, including a ".tmp" that a
    // killed save may have left behind.
    std::remove(path_.c_str());
    std::remove((path_ + ".tmp").c_str());
    rmdir(dir_.c_str());
  }
  // Binary, so that the comparison with the text written is byte for byte.
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Write(const std::string& text) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }

  HostOptions OnFile() const {
    HostOptions options;
    options.state_path = path_;
    return options;
  }

  std::string dir_;
  std::string path_;
};

// A state with something in every part: a day under way, closings, an open receipt.
FiscalState Busy(int receipts) {
  // `receipts` is the one input and everything else is fixed, so a state can be rebuilt from its
  // last receipt number alone; the kill test relies on this. The header lines hold a byte above
  // 0x7F, a percent sign and an empty text, which a careless text format would lose or confuse
  // with its own marks.
  FiscalState s;
  s.serial = "ZZV0042";
  s.clock_offset = -3600;
  s.header[1] = "\xF2MI TIENDA 100%";
  s.header[3] = "";
  s.footer[2] = "\xF1Gracias";
  s.last_receipt = receipts;
  s.last_non_fiscal = 7;
  s.day.receipts = 3;
  s.day.first_receipt = receipts - 3;
  s.day.last_receipt = receipts;
  s.day.sales.base = {950, 210, 0};
  s.day.sales.tax = {152, 17, 0};
  s.day.opened = 1798020000;
  // Three hundred closings, a day apart, make the file long enough to be cut in the middle. The
  // number also matters to the range tests, which set the memory's size to 299 and to 300.
  for (int n = 1; n <= 300; ++n) {
    Closing c;
    c.number = n;
    c.time = 1798020000 + n * 86400;
    c.rates = s.rates;
    c.day.receipts = n;
    c.day.sales.exempt = n * 100;
    s.closings.push_back(c);
  }
  s.document = Document::kReceipt;
  s.receipt.stage = Stage::kPayment;
  s.receipt.number = receipts + 1;
  s.receipt.items = 2;
  s.receipt.totals.base[0] = 1000;
  s.receipt.paid = 500;
  s.slip_active = true;
  return s;
}

TEST_F(StateFileTest, KeepsEverythingAcrossASaveAndALoad) {
  const FiscalState s = Busy(41);
  SaveState(path_, s);
  const auto loaded = LoadState(path_);
  ASSERT_TRUE(loaded.has_value());
  // Comparing the serialized texts covers all that is written, but a value the serializer left out
  // would be missing from both sides. The checks that follow therefore look at the loaded state
  // itself.
  EXPECT_EQ(SerializeState(*loaded), SerializeState(s));
  EXPECT_EQ(loaded->header.at(1), "\xF2MI TIENDA 100%");
  EXPECT_EQ(loaded->header.at(3), "");
  EXPECT_EQ(loaded->receipt.paid, 500);
  EXPECT_EQ(loaded->closings.size(), 300u);
  EXPECT_FALSE(LoadState(dir_ + "/none").has_value());  // no file: a new printer
}

TEST_F(StateFileTest, RefusesADamagedOrForeignFile) {
  const std::string good = SerializeState(Busy(41));
  // Start of the text to alter; "counters 41" is 11 characters long, hence the + 11 below. Putting
  // 42 in its place keeps the length and the form of the file, so the change can't be noticed from
  // the layout.
  const std::size_t receipt = good.find("counters 41");
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2), "damaged"},
      {"cut before its last line ends", good.substr(0, good.size() - 1), "damaged"},
      {"empty", "", "not a state file"},
      {"one digit changed", good.substr(0, receipt) + "counters 42" + good.substr(receipt + 11),
       "damaged"},
      {"another version", "fiscal-sim state 2\n" + good.substr(good.find('\n') + 1), "version 2"},
      {"something else", "serial X\n", "not a state file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.text);
    try {
      LoadState(path_);
      // Does not end the test, so the remaining cases still run after one that loaded.
      ADD_FAILURE() << "loaded";
    } catch (const StateFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
    }
    // The printer refuses to start on it and leaves it as it was.
    EXPECT_THROW(FiscalHost(OnFile(), FiscalState{}, nullptr), StateFileError);
    // Compared after both the load and the attempt to start a host, so neither may rewrite,
    // truncate or replace the refused file.
    EXPECT_EQ(Read(), c.text);
  }
  // A well-formed file with a line this version does not know is refused too.
  std::string extra = good.substr(0, good.rfind("end "));
  extra += "drawer 1\n";
  Write(extra + good.substr(good.rfind("end ")));
  EXPECT_THROW(LoadState(path_), StateFileError);
}

TEST(StateFileRanges, ValuesOutOfTheirRangesAreRefusedNotWrapped) {
  // Each case spoils one value of a good state, which is then serialized and parsed in memory. The
  // text is well formed and consistent with itself, so the range is the one thing left to refuse.
  // The second argument of ParseState is the name its messages give.
  struct Case {
    const char* what;
    void (*spoil)(FiscalState&);
    const char* message;
  } cases[] = {
      {"a negative receipt number", [](FiscalState& s) { s.last_receipt = -6; },
       "the last receipt number -6 is out of range (0 to 99999999)"},
      {"a receipt number of nine digits", [](FiscalState& s) { s.last_non_fiscal = kMaxCount + 1; },
       "the last non-fiscal number 100000000 is out of range"},
      {"a negative count of the day", [](FiscalState& s) { s.day.receipts = -1; },
       "the receipt count -1"},
      {"a tax rate of five digits", [](FiscalState& s) { s.rates[1] = 10000; }, "a tax rate 10000"},
      {"an empty fiscal memory", [](FiscalState& s) { s.memory_size = 0; },
       "the fiscal memory's size 0"},
      {"more closings than the memory holds", [](FiscalState& s) { s.memory_size = 299; },
       "300 closings in a fiscal memory of 299"},
      {"header line 9", [](FiscalState& s) { s.header[9] = "X"; }, "a line number 9"},
      {"a negative amount", [](FiscalState& s) { s.day.sales.base[2] = -1; }, "an amount -1"},
      {"an amount beyond the printer's", [](FiscalState& s) { s.receipt.paid = kMaxTotal + 1; },
       "an amount 100000000000001"},
      {"a clock a thousand years off",
       [](FiscalState& s) { s.clock_offset = -1000LL * 365 * 86400; }, "the clock offset"},
      {"an open receipt with a negative number", [](FiscalState& s) { s.receipt.number = -2; },
       "the open document's number -2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FiscalState s = Busy(41);
    c.spoil(s);
    try {
      ParseState(SerializeState(s), "printer.state");
      ADD_FAILURE() << "loaded";
    } catch (const StateFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("printer.state"), std::string::npos) << e.what();
    }
  }
  // The limits themselves are kept.
  FiscalState s = Busy(41);
  // The upper bounds are inclusive: the largest count and total pass, and a memory of 300 holds
  // exactly the 300 closings of Busy. One more on any of these is refused in the cases above.
  s.last_receipt = kMaxCount;
  s.memory_size = 300;
  s.day.sales.exempt = kMaxTotal;
  EXPECT_EQ(SerializeState(ParseState(SerializeState(s), "printer.state")), SerializeState(s));
}

TEST_F(StateFileTest, AKillDuringAWriteLeavesTheOldStateOrTheNew) {
  // Puts a complete file in place first, so that a child killed before its first save ends still
  // leaves something to load.
  SaveState(path_, Busy(10));
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must never leave this loop: returning would run the rest of the test, and the
      // tests after it, in a second process.
      for (int n = 11;; ++n) SaveState(path_, Busy(n));
    }
    // The wait grows from 3 ms in the first round to 21.7 ms in the last (3000 + 11 * 1700
    // microseconds), so that the kills fall at different points of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(3000 + round * 1700));
    kill(child, SIGKILL);
    int status = 0;
    // Reaps the child, and makes sure it is gone before the file is read; no save can then be
    // running beside the load.
    waitpid(child, &status, 0);
    const auto loaded = LoadState(path_);  // must not throw
    ASSERT_TRUE(loaded.has_value());
    // Which save survived isn't known, but its receipt number tells. A file mixed from two saves
    // would differ from the state rebuilt from that number.
    const int n = loaded->last_receipt;
    EXPECT_EQ(SerializeState(*loaded), SerializeState(Busy(n))) << "round " << round;
  }
}

// A request as it stands once its frame has been checked; the body is the command letter followed
// by its fields.
Request RequestOf(const std::string& body) {
  Request r;
  r.body = body;
  r.checksum_ok = true;
  return r;
}

TEST_F(StateFileTest, AnOpenReceiptGoesOnAfterARestart) {
  // kFS goes before each field, and a lone kDEL fills a field that has no value. The opening
  // command below is "@" with eight such fields.
  const std::string fs(1, kFS), del(1, kDEL);
  std::string open = "@";
  for (int i = 0; i < 8; ++i) open += fs + del;
  {
    // The inner block destroys this host before the second one starts on the same file. No file
    // exists yet, so nothing is resumed.
    FiscalHost host(OnFile(), FiscalState{}, nullptr);
    EXPECT_FALSE(host.resumed());
    host.Respond(RequestOf(open));
    host.Respond(RequestOf("B" + fs + "Pan" + fs + "1000" + fs + "100" + fs + "1600" + fs + "M"));
  }
  FiscalHost host(OnFile(), FiscalState{}, nullptr);
  // The second host is also handed an empty state, yet goes on with the one in the file.
  EXPECT_TRUE(host.resumed());
  EXPECT_EQ(host.printer().state().document, Document::kReceipt);
  // The item sold before the restart is still counted: 100 plus its tax of 16 (16%, written 1600)
  // is 116. Paying 116 leaves 0, and the receipt closes as number 1.
  const Answer subtotal = host.Respond(RequestOf("C"));
  EXPECT_EQ(subtotal.fields[2], "116");
  EXPECT_EQ(host.Respond(RequestOf("D" + fs + del + fs + "116" + fs + "T")).fields[2], "0");
  EXPECT_EQ(host.Respond(RequestOf("E")).fields[2], "1");
  // Read while the host is still alive, so the closed receipt must have reached the file with its
  // answer, not when the host is destroyed.
  EXPECT_EQ(LoadState(path_)->day.receipts, 1);
}

}  // namespace
}  // namespace fiscal::sim
