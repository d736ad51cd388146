#include "commands/kr40.h"

#include <utility>

namespace fiscal {

KR40::KR40(Edition edition, std::unique_ptr<Port> port, Clock& clock)
    : ReceiptPrinter(ControlClass::KR40, edition, std::move(port), clock) {}

bool KR40::AbrirCF(OptionalRef<Text> Razon, OptionalRef<Text> Rif, OptionalRef<Text> Tipo,
                   OptionalRef<Text> NCD, OptionalRef<Text> SMaquina, OptionalRef<Text> Fecha,
                   OptionalRef<Text> Hora) {
  return AbrirCFCommand(Razon, Rif, Tipo, NCD, SMaquina, Fecha, Hora);
}

bool KR40::ExtraItem(Text& TextoNoFiscal, int16_t& efecto) {
  return ExtraItemCommand(TextoNoFiscal, efecto);
}

bool KR40::SubTotal() {
  return Command(Body('C'));
}

bool KR40::CancelaCF() {
  return CancelaCFCommand();
}

bool KR40::DescuentopF(Text& Porcentaje) {
  return PercentDiscountCommand(Porcentaje);
}

bool KR40::DescuentoCF(Text& Porcentaje) {
  return PercentDiscountCommand(Porcentaje);
}

bool KR40::PagoCF(Text& Monto) {
  return PagoCFCommand(Monto);
}

bool KR40::CierreDiario(Text& Tipo) {
  return CierreDiarioCommand(Tipo);
}

}  // namespace fiscal
