// The reply decoding over an arbitrary Entrada: RepartirRespuesta puts Entrada into Resp
// and its first fifteen fields into Resp_1..Resp_15; DecodificarEstados either sets the
// 32 flags from the two status words or fails with error 13 on a character that is not
// an upper-case hexadecimal digit. For words of four such digits (and more characters
// after them) the flags are the words' bits.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/kr40.h"
#include "link/frame.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_port.h"

using namespace fiscal;
using fiscal::fuzz::AsText;
using fiscal::fuzz::ErrorOf;

namespace {

// The word's value when its first four characters are upper-case hexadecimal digits.
int HexWord(const Text& word) {
  if (word.size() < 4) return -1;
  int value = 0;
  for (size_t i = 0; i < 4; ++i) {
    const char c = word[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fiscal::testing::FakeClock clock;
  KR40 control(Edition::Newer, std::make_unique<fiscal::testing::MemoryPort>(clock), clock);
  control.Entrada = AsText(data, size);

  FUZZ_CHECK(ErrorOf([&] { control.RepartirRespuesta(); }) == 0);
  FUZZ_CHECK(control.Resp() == control.Entrada);
  size_t fields_length = 0;
  for (int n = 1; n <= 15; ++n) {
    const Text& field = control.Resp_(n);
    FUZZ_CHECK(field.find(kFS) == Text::npos);
    fields_length += field.size();
  }
  FUZZ_CHECK(fields_length <= control.Entrada.size());

  const Text printer_word = control.Resp_(1);
  const Text fiscal_word = control.Resp_(2);
  const int32_t error = ErrorOf([&] { control.DecodificarEstados(); });
  const int printer = HexWord(printer_word);
  const int fiscal = HexWord(fiscal_word);
  if (printer >= 0 && fiscal >= 0) {
    FUZZ_CHECK(error == 0);
    for (int n = 0; n <= 15; ++n) {
      FUZZ_CHECK(control.EstadoImpresora(n) == (((printer >> n) & 1) != 0));
      FUZZ_CHECK(control.EstadoFiscal(n) == (((fiscal >> n) & 1) != 0));
    }
  } else {
    FUZZ_CHECK(error == kErrTypeMismatch);
  }
  return 0;
}
