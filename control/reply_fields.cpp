// Reply decoding: the reply in Entrada split into Resp and Resp_1..Resp_15, and the two
// status words in Resp_1 and Resp_2 decoded into the 32 flags, by the rules of
// link/reply.h.
//
// Every property is written through its setter, so every write tells the container and
// each fails with error 387 while the host is in design mode. Nothing here catches an
// error: one raised midway leaves what was written so far as it is.
#include "control/control.h"
#include "control/value.h"
#include "link/reply.h"

namespace fiscal {

Text Control::ExtraerCampo() {
  return TakeField(work_.Cifra);
}

void Control::RepartirRespuesta() {
  SetResp_(1, "8000");
  SetResp_(2, "8000");
  work_.Cifra = Entrada;
  SetResp(Entrada);
  for (int n = 1; n <= kReplyFields; ++n) SetResp_(n, ExtraerCampo());
}

void Control::LimpiarEstados() {
  for (int n = 0; n <= 15; ++n) SetEstadoFiscal(n, false);
  for (int n = 0; n <= 15; ++n) SetEstadoImpresora(n, false);
}

void Control::DigitoABits(Text& digit) {
  SpellHexDigit(digit);
  // Read as a number by the automation conversion: anything but a number fails with
  // error 13 (type mismatch), and Bit0..Bit3 keep their values.
  const std::array<bool, 4> bits = DigitBits(ToInt16(Value(digit)));
  work_.Bit0 = bits[0];
  work_.Bit1 = bits[1];
  work_.Bit2 = bits[2];
  work_.Bit3 = bits[3];
}

void Control::DecodificarEstados() {
  LimpiarEstados();
  const auto decode = [this](const Text& word, void (Control::*set)(int, bool)) {
    int flag = 0;
    for (int position = kStatusDigits; position >= 1; --position) {
      Text digit = StatusDigit(word, position);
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
