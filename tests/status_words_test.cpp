// The two status words of the virtual printer's answers, bit by bit.
#include "sim/status_words.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/fiscal_rules.h"

namespace fiscal::sim {
namespace {

TEST(StatusWordsTest, ThePrinterWordFromTheMechanism) {
  // The mechanism's conditions, the two flags beside them, and the word they make together.
  struct Case {
    Conditions c;
    bool slip, drawer;
    uint16_t word;
  };
  // Low paper adds 0x0008 and leaves the 0x0080 of an idle printer in place. Each of the other
  // conditions takes 0x0080 away and sets 0x8000 beside its own bit, so all four together give
  // 0x8000 + 8 + 4 + 2 + 1 = 0x800F.
  const std::vector<Case> cases = {
      {{}, false, false, 0x0080},
      {{/*paper_low=*/true, false, false, false}, false, false, 0x0088},  // still ready
      {{false, /*paper_out=*/true, false, false}, false, false, 0x8004},
      {{false, false, /*cover_open=*/true, false}, false, false, 0x8002},
      {{false, false, false, /*mechanical_error=*/true}, false, false, 0x8001},
      {{true, true, true, true}, false, false, 0x800F},
      {{}, /*slip=*/true, false, 0x0090},
      {{}, false, /*drawer=*/true, 0x4080},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(PrinterStatus(k.c, k.slip, k.drawer), k.word) << std::hex << k.word;
  }
}

TEST(StatusWordsTest, TheFiscalWordFromTheStateAndTheRefusal) {
  constexpr WallSeconds kNow = 1798020000;
  // These two bits are present in every word below, so each expectation names just what the state
  // adds.
  const uint16_t base = fiscal_bit::kCertified | fiscal_bit::kFiscalized;
  FiscalState s;
  EXPECT_EQ(FiscalStatus(s, kNow, 0), base);
  // A refusal carries its reason and the refused bit.
  EXPECT_EQ(FiscalStatus(s, kNow, fiscal_bit::kBadField),
            base | fiscal_bit::kBadField | fiscal_bit::kRefused);

  // A credit note counts as an open receipt too, so both bits are set, and an amount of 1 is
  // enough to show a payment.
  s.document = Document::kCreditNote;
  s.receipt.paid = 1;
  EXPECT_EQ(FiscalStatus(s, kNow, 0),
            base | fiscal_bit::kReceiptOpen | fiscal_bit::kCreditNote | fiscal_bit::kPaymentMade);
  // Starts again from a fresh state, here and below, so that no bit of the previous case remains.
  s = FiscalState{};
  s.document = Document::kNonFiscal;
  EXPECT_EQ(FiscalStatus(s, kNow, 0), base | fiscal_bit::kNonFiscalOpen);

  s = FiscalState{};
  // The closing falls due at exactly kDaySeconds after the day was opened; one second earlier it
  // is not yet due.
  s.day.opened = kNow - kDaySeconds;
  EXPECT_EQ(FiscalStatus(s, kNow - 1, 0), base);
  EXPECT_EQ(FiscalStatus(s, kNow, 0), base | fiscal_bit::kClosingDue);

  s = FiscalState{};
  // What counts is the room left, the size less the closings. With kAlmostFull + 1 places free
  // there is no warning, one closing brings it to kAlmostFull and sets the bit, and a full memory
  // shows both bits.
  s.memory_size = kAlmostFull + 1;
  EXPECT_EQ(FiscalStatus(s, kNow, 0), base);
  s.closings.resize(1);
  EXPECT_EQ(FiscalStatus(s, kNow, 0), base | fiscal_bit::kMemoryAlmostFull);
  s.closings.resize(kAlmostFull + 1);
  EXPECT_EQ(FiscalStatus(s, kNow, 0),
            base | fiscal_bit::kMemoryAlmostFull | fiscal_bit::kMemoryFull);
}

// Padded with zeros to four places, so that 0x0600 keeps its leading zero.
TEST(StatusWordsTest, AWordIsFourUpperCaseHexDigits) {
  EXPECT_EQ(StatusField(0), "0000");
  EXPECT_EQ(StatusField(0x0600), "0600");
  EXPECT_EQ(StatusField(0xA60F), "A60F");
  EXPECT_EQ(StatusField(0xFFFF), "FFFF");
}

}  // namespace
}  // namespace fiscal::sim
