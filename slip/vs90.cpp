#include "slip/vs90.h"

#include <utility>

#include "platform/decimal.h"
#include "platform/number_format.h"

namespace fiscal {

namespace {

constexpr char kSlipOn = static_cast<char>(0xA0);
constexpr char kSlipOff = static_cast<char>(0xA1);
constexpr char kCheque = static_cast<char>(0xAA);
constexpr char kEndorsement = static_cast<char>(0xAB);

// The reply fields of a subtotal that hold the taxable bases, and those that hold the
// taxes.
constexpr int kBaseFields[] = {5, 6, 9, 12};
constexpr int kTaxFields[] = {8, 11, 14};

}  // namespace

VS90::VS90(Edition edition, std::unique_ptr<Port> port, Clock& clock)
    : ReceiptPrinter(ControlClass::VS90, edition, std::move(port), clock) {}

bool VS90::SubTotal() {
  // Cleared through the property writes: the container is told, and in design mode the
  // first write refuses before anything is sent.
  SetTotalBases(0);
  SetTotalImpuestos(0);
  if (!Command(Body('C'))) return false;

  // Each field read as an exact decimal; only the sum is brought to an integer.
  const NumberFormat format = CurrentNumberFormat();
  const auto total = [&](const auto& fields) {
    Decimal sum;
    for (int n : fields) sum += Decimal::Parse(Resp_(n), format);
    return sum.ToInt32();
  };
  SetTotalBases(total(kBaseFields));
  SetTotalImpuestos(total(kTaxFields));
  return true;
}

bool VS90::DescuentopF(Text& nomdesc, Text& Porcentaje, Text& iva) {
  CheckFieldTexts({&nomdesc, &iva});  // the percentage is read as a number below
  // Not scaled: the percentage as the host typed it, read as an exact decimal and written
  // back in plain form.
  const NumberFormat format = CurrentNumberFormat();
  Porcentaje = Decimal::Parse(Porcentaje, format).ToText(format);
  return Command(Body('D', {nomdesc, Porcentaje, "P", iva}));
}

bool VS90::StatusTM(Text& Tipo) {
  if (Tipo != "N") return false;
  // Two NUL characters replace the type before the exchange, and stay if it fails.
  Tipo.assign(2, '\0');
  return Command(Text{static_cast<char>(0x05), static_cast<char>(0x07)});
}

bool VS90::TotalizarCF() {
  return Command(Body('E', {"A"}));
}

bool VS90::SlipActivar() {
  return Command(Body(kSlipOn));
}

bool VS90::SlipDesactivar() {
  return Command(Body(kSlipOff));
}

bool VS90::Cheque(Text& Monto, Text& nombre, Text& Fecha) {
  CheckFieldTexts({&Monto, &nombre, &Fecha});
  // The amount as typed, not scaled; the body ends with an empty field.
  return Command(Body(kCheque, {Monto, nombre, Fecha, ""}), RespCopy::Once);
}

bool VS90::Endoso(Text& nombre, Text& Cedula, Text& Telefono) {
  CheckFieldTexts({&nombre, &Cedula, &Telefono});
  return Command(Body(kEndorsement, {nombre, Cedula, Telefono, ""}), RespCopy::Once);
}

}  // namespace fiscal
