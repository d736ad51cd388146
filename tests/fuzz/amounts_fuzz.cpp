// The amount scaler behind AjustarDecimales over arbitrary texts: the first byte chooses
// the number format and the implied decimals (3, 2 and 8 as the commands use them, and
// 0). The scaler either gives a text or fails with error 100 and leaves the text as it
// was; a separator inside the text gives the integer part as typed and exactly n
// fraction digits.
#include <cstddef>
#include <cstdint>

#include "commands/amounts.h"
#include "tests/fuzz/fuzz_check.h"

using namespace fiscal;
using fiscal::fuzz::AsText;
using fiscal::fuzz::ErrorOf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const NumberFormat format = (data[0] & 1) != 0 ? NumberFormat{',', '.'} : NumberFormat{'.', ','};
  constexpr int kDecimals[] = {3, 2, 8, 0};
  const int n = kDecimals[(data[0] >> 1) & 3];
  const Text input = AsText(data + 1, size - 1);

  Text cifra = input;
  const int32_t error = ErrorOf([&] { ScaleAmount(cifra, n, format); });
  FUZZ_CHECK(error == 0 || error == kErrDataFrame);
  if (error != 0) {
    FUZZ_CHECK(cifra == input);
    return 0;
  }
  size_t separator = input.find(',');
  if (separator == Text::npos) separator = input.find('.');
  if (separator != Text::npos && separator + 1 < input.size()) {
    FUZZ_CHECK(cifra.size() == separator + static_cast<size_t>(n));
    FUZZ_CHECK(cifra.compare(0, separator, input, 0, separator) == 0);
  } else {
    FUZZ_CHECK(!cifra.empty());
  }
  return 0;
}
