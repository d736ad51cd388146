// The exact-decimal reader over arbitrary texts, in both number formats (the first byte
// chooses). A text either reads, and then its plain form reads back to the same value,
// or fails with error 13 or 6; the value's sums and integer conversion fail only with 6.
// The double reader, which has the same syntax, is the reference: a text is a number to
// both or to neither, and where both read it their values agree to the double's
// precision (the decimal's scale limit of 28 aside).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/decimal.h"
#include "platform/number_format.h"
#include "tests/fuzz/fuzz_check.h"

using namespace fiscal;
using fiscal::fuzz::AsText;
using fiscal::fuzz::ErrorOf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const NumberFormat format = (data[0] & 1) != 0 ? NumberFormat{',', '.'} : NumberFormat{'.', ','};
  const Text text = AsText(data + 1, size - 1);

  Decimal value;
  const int32_t error = ErrorOf([&] { value = Decimal::Parse(text, format); });
  FUZZ_CHECK(error == 0 || error == kErrTypeMismatch || error == kErrOverflow);

  bool double_overflow = false;
  const std::optional<double> reference = ParseDouble(text, format, &double_overflow);
  FUZZ_CHECK((error == kErrTypeMismatch) == (!reference && !double_overflow));
  if (double_overflow) FUZZ_CHECK(error == kErrOverflow);
  // 2^96, less the half that rounding to a whole number may add.
  if (error == kErrOverflow && reference) FUZZ_CHECK(std::fabs(*reference) >= 7.9228e28);
  if (error != 0) return 0;
  FUZZ_CHECK(reference.has_value());
  Text plain_point = value.ToText(format);
  for (char& c : plain_point) {
    if (c == format.decimal) c = '.';
  }
  const double as_double = std::strtod(plain_point.c_str(), nullptr);
  FUZZ_CHECK(std::fabs(as_double - *reference) <= 1e-13 * std::fabs(*reference) + 1e-28);

  FUZZ_CHECK(value.scale() >= 0 && value.scale() <= Decimal::kMaxScale);
  const Text plain = value.ToText(format);
  FUZZ_CHECK(Decimal::Parse(plain, format) == value);
  FUZZ_CHECK(Decimal::Parse(plain, format).ToText(format) == plain);

  int32_t whole = 0;
  const int32_t to_int = ErrorOf([&] { whole = value.ToInt32(); });
  FUZZ_CHECK(to_int == 0 || to_int == kErrOverflow);
  Decimal twice;
  const int32_t sum = ErrorOf([&] { twice = value + value; });
  FUZZ_CHECK(sum == 0 || sum == kErrOverflow);
  if (sum == 0) FUZZ_CHECK(twice + Decimal() == twice && twice.negative() == value.negative());
  (void)whole;
  return 0;
}
