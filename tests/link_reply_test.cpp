// Splitting the reply into fields and decoding the status words into flags.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "control/control.h"
#include "link/frame.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_port.h"
#include "tests/support/notice_recorder.h"

namespace fiscal {
namespace {

using testing::FakeClock;
using testing::MemoryPort;
using testing::NoticeRecorder;
using testing::ReplyFrame;

// Runs the splitting and decoding directly on a control whose Entrada or Resp_ values the test
// writes itself, so no exchange takes place. The attached container records a notice for each
// property change, which lets the tests check the order and number of writes as well as the
// values.
class ReplyTest : public ::testing::Test {
 protected:
  ReplyTest()
      : control(ControlClass::KR40, Edition::Newer, std::make_unique<MemoryPort>(clock), clock) {
    control.AttachContainer(&container);
  }

  // The 16 flags of one word as a string of '0'/'1', flag 15 first.
  std::string Printer() const { return Flags(&Control::EstadoImpresora); }
  std::string Fiscal() const { return Flags(&Control::EstadoFiscal); }
  // Flag 15 comes first so that the string reads as the status word in binary: "0080" gives
  // "0000000010000000".
  std::string Flags(bool (Control::*get)(int) const) const {
    std::string s;
    for (int n = 15; n >= 0; --n) s += (control.*get)(n) ? '1' : '0';
    return s;
  }
  // Empties the notices at the end, so that those found later come from the step under test. Call
  // it after any other setup writes.
  void SetAllFlags(bool value) {
    for (int n = 0; n <= 15; ++n) {
      control.SetEstadoImpresora(n, value);
      control.SetEstadoFiscal(n, value);
    }
    container.notices.clear();
  }
  // Decodes the two words and returns the error number (0 when none).
  int Decode(const Text& printer, const Text& fiscal) {
    // Sets the two words directly, without RepartirRespuesta, so a word can have any length or
    // content.
    control.SetResp_(1, printer);
    control.SetResp_(2, fiscal);
    container.notices.clear();
    try {
      control.DecodificarEstados();
      return 0;
    } catch (const AutomationError& e) {
      return e.number();
    }
  }

  // The order matters: the control is built with the clock and has the container attached, so both
  // are declared before it and outlive it.
  FakeClock clock;
  NoticeRecorder container;
  Control control;
};

// Both ends are included: Names("Resp_", 1, 15) gives fifteen names.
std::vector<std::string> Names(const char* prefix, int first, int last) {
  std::vector<std::string> names;
  for (int n = first; n <= last; ++n) names.push_back(prefix + std::to_string(n));
  return names;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Follows one reply through both steps. The last field ends at the ETX, which stays in Cifra
// together with the checksum. All fifteen Resp_ fields are notified after Resp, even those that
// stay empty. 0x0080 is bit 7, and 0x0600 is bits 9 and 10.
TEST_F(ReplyTest, WorkedExample) {
  control.Entrada = Text{kSTX} + "$E" + kFS + "0080" + kFS + "0600" + kETX + "0123";
  control.RepartirRespuesta();
  EXPECT_EQ(control.Resp(), control.Entrada);
  EXPECT_EQ(control.Resp_(1), "0080");
  EXPECT_EQ(control.Resp_(2), "0600");
  for (int n = 3; n <= 15; ++n) EXPECT_EQ(control.Resp_(n), "") << n;
  EXPECT_EQ(control.work().Cifra, Text{kETX} + "0123");
  EXPECT_EQ(container.notices, Concat({{"Resp_1", "Resp_2", "Resp"}, Names("Resp_", 1, 15)}));

  container.notices.clear();
  control.DecodificarEstados();
  EXPECT_EQ(Printer(), "0000000010000000");  // EstadoImpresora_7
  EXPECT_EQ(Fiscal(), "0000011000000000");   // EstadoFiscal_9 and _10
  // Cleared fiscal first, then printer; then set printer 0..15, then fiscal 0..15.
  EXPECT_EQ(container.notices,
            Concat({Names("EstadoFiscal_", 0, 15), Names("EstadoImpresora_", 0, 15),
                    Names("EstadoImpresora_", 0, 15), Names("EstadoFiscal_", 0, 15)}));
}

// The first character of a word gives flags 15 to 12 and the fourth gives flags 3 to 0, so "1234"
// reads 0001 0010 0011 0100. Characters after the fourth are ignored: "00809" decodes like "0080".
TEST_F(ReplyTest, StatusWords) {
  struct Case {
    Text word;
    std::string flags;
  };
  const std::vector<Case> cases = {
      {"8000", "1000000000000000"}, {"FFFF", "1111111111111111"}, {"0001", "0000000000000001"},
      {"1234", "0001001000110100"}, {"A5C3", "1010010111000011"}, {"00809", "0000000010000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_EQ(Decode(c.word, c.word), 0);
    EXPECT_EQ(Printer(), c.flags);
    EXPECT_EQ(Fiscal(), c.flags);
  }
}

// Every flag starts out set, so one that the decoding merely skipped would show as a '1'.
TEST_F(ReplyTest, DecodingClearsWhatTheHostSet) {
  SetAllFlags(true);
  ASSERT_EQ(Decode("0000", "0000"), 0);
  EXPECT_EQ(Printer(), std::string(16, '0'));
  EXPECT_EQ(Fiscal(), std::string(16, '0'));
}

TEST_F(ReplyTest, Fields) {
  struct Case {
    const char* name;
    Text entrada;
    std::vector<Text> fields;  // Resp_1 onward; the rest must be empty
  };
  // Two fields more than there are Resp_ properties: the sixteenth and seventeenth are dropped
  // without an error.
  std::vector<Text> seventeen;
  for (int i = 1; i <= 17; ++i) seventeen.push_back("f" + std::to_string(i));
  std::vector<Text> first_fifteen(seventeen.begin(), seventeen.begin() + 15);
  const std::vector<Case> cases = {
      {"empty field in the middle", ReplyFrame({"0000", "", "x"}), {"0000", "", "x"}},
      {"seventeen fields", ReplyFrame(seventeen), first_fifteen},
      {"no FS but an ETX", Text{kSTX} + "abc" + kETX + "1234", {Text{kSTX} + "abc"}},
      {"no FS and no ETX", Text{kSTX} + "abc", {}},
      {"placeholder reply", Text{kSTX, kFS, kFS, kETX}, {"", ""}},
      {"empty", "", {}},
  };
  // The cases share one control and run in order, so values left over from the seventeen fields
  // would show up in the shorter replies after them. That is why all fifteen are compared each
  // time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.Entrada = c.entrada;
    control.RepartirRespuesta();
    EXPECT_EQ(control.Resp(), c.entrada);
    for (int n = 1; n <= 15; ++n) {
      const Text expected = n <= static_cast<int>(c.fields.size()) ? c.fields[n - 1] : "";
      EXPECT_EQ(control.Resp_(n), expected) << "Resp_" << n;
    }
  }
}

// Each call takes the text between an FS and the next FS or ETX and leaves that closing character
// in Cifra, where it opens the next field. Once Cifra begins with the ETX, further calls return an
// empty field and change nothing, so calling too often does no harm.
TEST_F(ReplyTest, ExtraerCampoAfterTheLastField) {
  control.work().Cifra = ReplyFrame({"a", "b"});
  EXPECT_EQ(control.ExtraerCampo(), "a");
  EXPECT_EQ(control.work().Cifra, Text{kFS} + "b" + kETX + "0000");
  EXPECT_EQ(control.ExtraerCampo(), "b");
  const Text rest = Text{kETX} + "0000";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(control.ExtraerCampo(), "");
    EXPECT_EQ(control.work().Cifra, rest);
  }
  // With neither FS nor ETX nothing is taken.
  control.work().Cifra = "plain";
  EXPECT_EQ(control.ExtraerCampo(), "");
  EXPECT_EQ(control.work().Cifra, "plain");
}

// The argument is rewritten in place: "A" to "F" become "10" to "15", while other accepted text
// stays as it is. Only the low four bits count, so "16" (binary 10000) clears all four, and a
// leading space is accepted.
TEST_F(ReplyTest, DigitoABits) {
  struct Case {
    Text digit;
    Text rewritten;
    int bits;  // Bit3..Bit0 as a number
  };
  const std::vector<Case> cases = {
      {"0", "0", 0},   {"7", "7", 7},    {"9", "9", 9},   {"A", "10", 10}, {"C", "12", 12},
      {"F", "15", 15}, {"12", "12", 12}, {"16", "16", 0}, {" 5", " 5", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digit);
    Text digit = c.digit;
    control.DigitoABits(digit);
    EXPECT_EQ(digit, c.rewritten);
    const auto& w = control.work();
    EXPECT_EQ(w.Bit0, (c.bits & 1) != 0);
    EXPECT_EQ(w.Bit1, (c.bits & 2) != 0);
    EXPECT_EQ(w.Bit2, (c.bits & 4) != 0);
    EXPECT_EQ(w.Bit3, (c.bits & 8) != 0);
  }
  // Not a number: error 13, and the bits keep the values of the digit converted last.
  Text f = "F";
  // Sets all four bits first, so that a failing conversion that touched one of them would be
  // noticed.
  control.DigitoABits(f);
  for (const char* bad : {"", "a", "f", " ", "G", "-", ".", "\x7F"}) {
    SCOPED_TRACE(bad);
    Text digit = bad;
    try {
      control.DigitoABits(digit);
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrTypeMismatch);
    }
    EXPECT_EQ(digit, bad);
    const auto& w = control.work();
    EXPECT_TRUE(w.Bit0 && w.Bit1 && w.Bit2 && w.Bit3);
  }
}

// Words are decoded from the last character to the first, four flags each, printer before fiscal.
// An error leaves the flags written so far in place, so the count shows where it stopped: with
// "Z001" the printer word gives 16 writes and "1", "0", "0" give 12 more, 28 in all. "080" has no
// fourth character and fails before any write.
TEST_F(ReplyTest, MalformedStatusWordStopsWithErrorThirteen) {
  struct Case {
    const char* name;
    Text printer;
    Text fiscal;
    std::string printer_flags;
    std::string fiscal_flags;
    std::size_t flag_writes;  // after the 32 clears
  };
  const std::vector<Case> cases = {
      // Character 4 ("1") is written, character 3 ("a") fails.
      {"lower-case letter", "00a1", "0000", "0000000000000001", std::string(16, '0'), 4},
      {"short word", "080", "0000", std::string(16, '0'), std::string(16, '0'), 0},
      {"space", "0 00", "FFFF", std::string(16, '0'), std::string(16, '0'), 8},
      // A reply with one field: the printer word is decoded, the fiscal word is empty.
      {"no fiscal word", "8001", "", "1000000000000001", std::string(16, '0'), 16},
      {"fiscal word fails late", "0000", "Z001", std::string(16, '0'), "0000000000000001", 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With every flag set beforehand, the zeros expected below prove that both words were cleared
    // before the error.
    SetAllFlags(true);
    EXPECT_EQ(Decode(c.printer, c.fiscal), kErrTypeMismatch);
    EXPECT_EQ(Printer(), c.printer_flags);
    EXPECT_EQ(Fiscal(), c.fiscal_flags);
    EXPECT_EQ(container.notices.size(), 32 + c.flag_writes);
  }
}

// Without an FS, the text up to the ETX, STX included, becomes Resp_1. Its fourth character is
// "c", and lower-case letters are not digits here, so the decoding already fails on the printer
// word.
TEST_F(ReplyTest, ReplyWithoutFieldsFailsTheDecoding) {
  control.Entrada = Text{kSTX} + "abc" + kETX + "1234";
  control.RepartirRespuesta();
  EXPECT_EQ(control.Resp_(1), Text{kSTX} + "abc");
  EXPECT_EQ(control.Resp_(2), "");
  EXPECT_THROW(
      {
        try {
          control.DecodificarEstados();
        } catch (const AutomationError& e) {
          EXPECT_EQ(e.number(), kErrTypeMismatch);
          // Thrown again so that EXPECT_THROW still sees the exception after its number has been
          // checked.
          throw;
        }
      },
      AutomationError);
}

// Each of the three steps must fail before it has changed anything, so fields, Cifra, flags and
// notices all keep their earlier state.
TEST_F(ReplyTest, DesignModeRefusesTheFirstWrite) {
  control.SetResp_(1, "keep");
  control.work().Cifra = "cifra";
  control.Entrada = ReplyFrame({"FFFF", "FFFF"});
  SetAllFlags(true);
  // Switched only after the setup, because property writes are refused from here on.
  container.user_mode = false;
  for (auto step :
       {&Control::RepartirRespuesta, &Control::DecodificarEstados, &Control::LimpiarEstados}) {
    try {
      (control.*step)();
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrDesignMode);
    }
  }
  EXPECT_EQ(control.Resp_(1), "keep");
  EXPECT_EQ(control.Resp(), "");
  EXPECT_EQ(control.work().Cifra, "cifra");
  EXPECT_EQ(Printer(), std::string(16, '1'));
  EXPECT_EQ(Fiscal(), std::string(16, '1'));
  EXPECT_TRUE(container.notices.empty());
}

}  // namespace
}  // namespace fiscal
