// The members of _VS90 in both libraries, in interface order.
//
// The older library (TRUVOFISCAL) lacks StatusTM and the three-parameter DescuentopF;
// every method after each gap moves one DISPID down. It spells the second parameter of
// Cheque and the first of Endoso "Nombre". Its properties are those of the newer library.
// Methods take consecutive DISPIDs in the order they are listed; properties take theirs
// from the class's property table.
#include "packaging/member_rows.h"
#include "slip/vs90.h"

namespace fiscal::members {

Interface MakeVS90Interface(Edition edition) {
  const bool older = edition == Edition::Older;
  rows::ClassRows<VS90, ControlClass::VS90> r(rows::M(0x39), rows::P(0x32));
  r.Opening();
  r.Add<&VS90::StatusIF>("StatusIF", {"Tipo"});
  if (!older) r.Add<&VS90::StatusTM>("StatusTM", {"Tipo"});
  r.Sale();
  r.Add<&VS90::DescuentoCF>("DescuentoCF", {"Porcentaje"});
  if (!older) r.Add<&VS90::DescuentopF>("DescuentopF", {"nomdesc", "Porcentaje", "iva"});
  r.Documents();
  r.Add<&VS90::SlipActivar>("SlipActivar");
  r.Add<&VS90::SlipDesactivar>("SlipDesactivar");
  r.Closing();
  const char* nombre = older ? "Nombre" : "nombre";
  r.Add<&VS90::Cheque>("Cheque", {"Monto", nombre, "Fecha"});
  r.Add<&VS90::Endoso>("Endoso", {nombre, "Cedula", "Telefono"});
  r.Add<&VS90::TotalizarCF>("TotalizarCF");
  return r.Done("_VS90");
}

}  // namespace fiscal::members
