// The virtual printer's state file over arbitrary text: a file damaged on disk or edited
// by hand. Parsing either refuses it with StateFileError or gives a state whose values
// lie within the printer's ranges and that is written back and read again unchanged.
// Each input is parsed as it is and, so that its lines get past the checksum, once more
// with a right checksum line added (as an editor who fixed the checksum would leave it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/state_file.h"
#include "tests/fuzz/fuzz_check.h"

using namespace fiscal::sim;
using fiscal::fuzz::AsText;

namespace {

bool Counted(int n) {
  return n >= 0 && n <= kMaxCount;
}

bool Amounts(const Totals& t) {
  bool ok = t.exempt >= 0 && t.exempt <= kMaxTotal;
  for (int g = 0; g < kRateGroups; ++g) {
    ok = ok && t.base[g] >= 0 && t.base[g] <= kMaxTotal && t.tax[g] >= 0 && t.tax[g] <= kMaxTotal;
  }
  return ok;
}

bool Day(const DayTotals& d) {
  return Counted(d.receipts) && Counted(d.credit_notes) && Counted(d.cancelled) &&
         Counted(d.non_fiscal) && Counted(d.first_receipt) && Counted(d.last_receipt) &&
         Amounts(d.sales) && Amounts(d.credits);
}

// `body` with the file's last line, its checksum (64-bit FNV-1a, 16 hexadecimal digits).
std::string WithChecksum(std::string body) {
  if (!body.empty() && body.back() != '\n') body += '\n';
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : body) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char end[32];
  std::snprintf(end, sizeof end, "end %016llx\n", static_cast<unsigned long long>(h));
  return body + end;
}

void Check(const std::string& text) {
  FiscalState state;
  try {
    state = ParseState(text, "fuzz.state");
  } catch (const StateFileError&) {
    return;
  }
  FUZZ_CHECK(state.memory_size >= 1 && state.memory_size <= kMaxMemorySize);
  FUZZ_CHECK(state.closings.size() <= static_cast<std::size_t>(state.memory_size));
  for (int r : state.rates) FUZZ_CHECK(r >= 0 && r <= kMaxRate);
  FUZZ_CHECK(Counted(state.last_receipt) && Counted(state.last_credit_note) &&
             Counted(state.last_non_fiscal));
  FUZZ_CHECK(Day(state.day));
  for (const Closing& c : state.closings) FUZZ_CHECK(Day(c.day));
  FUZZ_CHECK(Counted(state.receipt.number) && Counted(state.receipt.items));
  FUZZ_CHECK(Amounts(state.receipt.totals));
  for (const auto& [n, line] : state.header) FUZZ_CHECK(n >= 1 && n <= kMaxLineNumber);

  const std::string written = SerializeState(state);
  FUZZ_CHECK(SerializeState(ParseState(written, "fuzz.state")) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = AsText(data, size);
  Check(text);
  const std::size_t end = text.rfind("end ");
  Check(WithChecksum(end == std::string::npos ? text : text.substr(0, end)));
  return 0;
}
