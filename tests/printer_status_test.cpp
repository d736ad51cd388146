// What the service reads of the printer's status words: which refusals part-way wait for
// the printer (paper out or its cover open, and nothing of the command's own) and which
// cancel the document at once.
#include "service/printer_status.h"

#include <gtest/gtest.h>

namespace fiscal::service {
namespace {

TEST(PrinterStatusTest, OnlyARefusalForPaperOrTheCoverWaitsForThePrinter) {
  struct Case {
    const char* what;
    uint16_t printer;
    uint16_t fiscal;
    bool waits;
  };
  // The printer's word: 8004 paper out, 8002 cover open, 8001 a mechanical error, 0088 paper
  // low; the fiscal word: 8000 refused with the reason's bit, 1600 a receipt open.
  const Case cases[] = {
      {"paper out: not allowed now", 0x8004, 0x9604, true},
      {"cover open: not allowed now", 0x8002, 0x9604, true},
      {"paper out, a closing due meanwhile", 0x8004, 0x9624, true},
      {"paper out and a field refused", 0x8004, 0x9602, false},
      {"paper out and not paid in full", 0x8004, 0x9614, false},
      {"paper out and an amount out of range", 0x8004, 0x9608, false},
      {"paper out and a command unknown", 0x8004, 0x9601, false},
      {"paper out and the fiscal memory full", 0x8004, 0x9684, false},
      {"paper out and a damaged frame", 0x8004, 0x9704, false},
      {"paper out with a mechanical error", 0x8005, 0x9604, false},
      {"a mechanical error alone", 0x8001, 0x9604, false},
      {"paper low: printing goes on", 0x0088, 0x9604, false},
      {"paper out, the command carried out", 0x8004, 0x1600, false},
      {"refused with the printer ready", 0x0080, 0x9604, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusedOnlyForPaperOrCover(StatusWords{c.printer, c.fiscal}), c.waits) << c.what;
  }
}

}  // namespace
}  // namespace fiscal::service
