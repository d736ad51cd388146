// The Settings parser over arbitrary texts: a text either parses into line settings the
// port layers can map (a speed of at most seven digits, 5 to 8 data bits, a character of
// 7 to 12 bits) or fails with error 380.
#include <cstddef>
#include <cstdint>

#include "platform/port.h"
#include "platform/port_settings.h"
#include "tests/fuzz/fuzz_check.h"

using namespace fiscal;
using fiscal::fuzz::AsText;
using fiscal::fuzz::ErrorOf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Text settings = AsText(data, size);
  LineSettings line{};
  const int32_t error = ErrorOf([&] { line = ParseLineSettings(settings); });
  FUZZ_CHECK(error == 0 || error == kErrInvalidPropertyValue);
  if (error != 0) return 0;
  FUZZ_CHECK(line.baud <= 9999999);
  FUZZ_CHECK(line.data_bits >= 5 && line.data_bits <= 8);
  const int bits = BitsPerCharacter(line);
  FUZZ_CHECK(bits >= 7 && bits <= 12);
  return 0;
}
