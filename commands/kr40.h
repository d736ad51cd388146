#pragma once
// KR40: the control for a receipt (roll) printer.
#include "commands/receipt_printer.h"

namespace fiscal {

class KR40 : public ReceiptPrinter {
 public:
  explicit KR40(Edition edition, std::unique_ptr<Port> port = MakeSystemPort(),
                Clock& clock = SystemClock());

  bool AbrirCF(OptionalRef<Text> Razon = {}, OptionalRef<Text> Rif = {},
               OptionalRef<Text> Tipo = {}, OptionalRef<Text> NCD = {},
               OptionalRef<Text> SMaquina = {}, OptionalRef<Text> Fecha = {},
               OptionalRef<Text> Hora = {});
  bool ExtraItem(Text& TextoNoFiscal, int16_t& efecto);
  bool SubTotal();
  bool CancelaCF();
  bool DescuentopF(Text& Porcentaje);
  // The older library's name of DescuentopF.
  bool DescuentoCF(Text& Porcentaje);
  bool PagoCF(Text& Monto);
  bool CierreDiario(Text& Tipo);
};

}  // namespace fiscal
