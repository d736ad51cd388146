// Reply decoding: the reply in Entrada split into Resp and Resp_1..Resp_15, and the two
// status words in Resp_1 and Resp_2 decoded into the 32 flags.
//
// Every property is written through its setter, so every write tells the container and
// each fails with error 387 while the host is in design mode. Nothing here catches an
// error: one raised midway leaves what was written so far as it is.
#include <cstdint>

#include "control/control.h"
#include "control/value.h"
#include "link/frame.h"

namespace fiscal {

Text Control::ExtraerCampo() {
  Text& cifra = work_.Cifra;
  // Positions below are 0-based indices; `from` is the index just after the first FS
  // (0 when there is none), where the field starts.
  const std::size_t first_fs = cifra.find(kFS);
  const std::size_t from = first_fs == Text::npos ? 0 : first_fs + 1;
  std::size_t to = cifra.find(kFS, from);
  if (to == Text::npos) to = cifra.find(kETX, from);
  if (to == Text::npos) return Text();
  Text field = cifra.substr(from, to - from);
  cifra.erase(0, to);  // Cifra now starts with the FS or ETX that ended the field
  return field;
}

void Control::RepartirRespuesta() {
  SetResp_(1, "8000");
  SetResp_(2, "8000");
  work_.Cifra = Entrada;
  SetResp(Entrada);
  for (int n = 1; n <= 15; ++n) SetResp_(n, ExtraerCampo());
}

void Control::LimpiarEstados() {
  for (int n = 0; n <= 15; ++n) SetEstadoFiscal(n, false);
  for (int n = 0; n <= 15; ++n) SetEstadoImpresora(n, false);
}

void Control::DigitoABits(Text& digit) {
  // "A" to "F" (upper case only) become "10" to "15" in the caller's variable.
  if (digit.size() == 1 && digit[0] >= 'A' && digit[0] <= 'F') {
    const char units = static_cast<char>('0' + (digit[0] - 'A'));
    digit = "1";
    digit += units;
  }
  // Read as a number by the automation conversion: anything but a number fails with
  // error 13 (type mismatch), and Bit0..Bit3 keep their values.
  const int n = ToInt16(Value(digit));
  // Bit k is set when n divided by 2 to the k, the fraction dropped, is odd.
  const auto bit = [n](int k) { return (n / (1 << k)) % 2 != 0; };
  work_.Bit0 = bit(0);
  work_.Bit1 = bit(1);
  work_.Bit2 = bit(2);
  work_.Bit3 = bit(3);
}

void Control::DecodificarEstados() {
  LimpiarEstados();
  const auto decode = [this](const Text& word, void (Control::*set)(int, bool)) {
    int flag = 0;
    for (std::size_t position = 4; position >= 1; --position) {
      // One character of the word; a position beyond its end gives the empty text.
      Text digit = position <= word.size() ? word.substr(position - 1, 1) : Text();
      DigitoABits(digit);
      (this->*set)(flag++, work_.Bit0);
      (this->*set)(flag++, work_.Bit1);
      (this->*set)(flag++, work_.Bit2);
      (this->*set)(flag++, work_.Bit3);
    }
  };
  const Text printer_word = Resp_(1);
  decode(printer_word, &Control::SetEstadoImpresora);
  const Text fiscal_word = Resp_(2);
  decode(fiscal_word, &Control::SetEstadoFiscal);
}

}  // namespace fiscal
