// The record of what a line owes over arbitrary text: a file left torn by a crash, written
// by another program or planted in the lock folder. Reading either finds no record or a
// record within its bounds, which is written back and read again unchanged. Each input is
// read as it is and, so that its lines get past the checksum, once more with a right
// closing line (as a program that sealed a forged record would leave it).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/file_checksum.h"
#include "platform/owed_record.h"
#include "tests/fuzz/fuzz_check.h"

using namespace fiscal;
using fiscal::fuzz::AsText;

namespace {

void Check(const std::string& text) {
  const std::optional<OwedRecord> record = ParseOwedRecord(text, "ttyUSB0");
  if (!record) return;
  FUZZ_CHECK(record->owed.size() <= kMaxOwed);
  FUZZ_CHECK(record->echoed_in_a_row >= 0 && record->missed_in_a_row >= 0);
  FUZZ_CHECK(record->last_echoed >= 0 && record->last_echoed <= 255);
  for (const OwedRequest& r : record->owed) {
    FUZZ_CHECK(r.sequence >= 0 && r.sequence <= 255);
    FUZZ_CHECK(r.written_ms >= 0 && r.process >= 0);
  }
  const std::string written = FormatOwedRecord(*record, "ttyUSB0");
  FUZZ_CHECK(written.size() <= kMaxRecordSize);
  const std::optional<OwedRecord> again = ParseOwedRecord(written, "ttyUSB0");
  FUZZ_CHECK(again && *again == *record);
  FUZZ_CHECK(!ParseOwedRecord(written, "ttyUSB1"));  // another line's
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = AsText(data, size);
  Check(text);
  std::string body = text.substr(0, text.rfind("end "));
  if (!body.empty() && body.back() != '\n') body += '\n';
  Check(body + "end " + FileChecksum(body) + "\n");
  return 0;
}
