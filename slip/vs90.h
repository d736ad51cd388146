#pragma once
// VS90: the control for a printer with a slip station beside its receipt station.
#include <cstdint>

#include "commands/receipt_printer.h"

namespace fiscal {

class VS90 : public ReceiptPrinter {
 public:
  explicit VS90(Edition edition, std::unique_ptr<Port> port = MakeSystemPort(),
                Clock& clock = SystemClock());

  // Also sets TotalBases and TotalImpuestos.
  bool SubTotal();
  bool DescuentopF(Text& nomdesc, Text& Porcentaje, Text& iva);  // newer library only
  bool StatusTM(Text& Tipo);                                     // newer library only
  bool TotalizarCF();
  bool SlipActivar();
  bool SlipDesactivar();
  bool Cheque(Text& Monto, Text& nombre, Text& Fecha);
  bool Endoso(Text& nombre, Text& Cedula, Text& Telefono);

  // Stored properties of VS90 only; they start at -1 (the new instance's defaults).
  int32_t TotalBases() const { return total_bases_; }
  void SetTotalBases(int32_t value) { SetStored(total_bases_, value, "TotalBases"); }
  int32_t TotalImpuestos() const { return total_impuestos_; }
  void SetTotalImpuestos(int32_t value) { SetStored(total_impuestos_, value, "TotalImpuestos"); }

  // NPuerto, Resp, the flags, Resp_1..Resp_15 and the two totals (slip/vs90_properties.cpp).
  const PropertyTable& Properties() const override;
  static const PropertyTable& StoredProperties();

 private:
  friend struct VS90Properties;  // the totals' accessors, loads without the refusal

  int32_t total_bases_ = -1;
  int32_t total_impuestos_ = -1;
};

}  // namespace fiscal
