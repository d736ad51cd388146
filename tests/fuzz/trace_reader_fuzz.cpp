// The trace reader over arbitrary text: any file a user points `fiscal trace` at, cut
// short, mixed from several writers or not a trace at all. Every line is either part of
// an exchange or counted unreadable (blank lines aside), reading never fails, and the
// same text read twice gives the same exchanges.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "trace/trace_reader.h"

using fiscal::fuzz::AsText;
using fiscal::trace::ReadTrace;
using fiscal::trace::TraceContents;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = AsText(data, size);
  long lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;

  TraceContents contents;
  std::istringstream in(text);
  ReadTrace(in, contents);
  FUZZ_CHECK(contents.unreadable_lines >= 0 && contents.unreadable_lines <= lines);
  FUZZ_CHECK(static_cast<long>(contents.exchanges.size()) <= lines);
  for (const auto& x : contents.exchanges) {
    FUZZ_CHECK(x.blocks.size() <= static_cast<std::size_t>(lines));
    (void)fiscal::trace::BodyOf(x.request);
  }

  TraceContents again;
  std::istringstream second(text);
  ReadTrace(second, again);
  FUZZ_CHECK(again.exchanges.size() == contents.exchanges.size());
  FUZZ_CHECK(again.unreadable_lines == contents.unreadable_lines);
  return 0;
}
