// The members of _KR40 in both libraries, in interface order.
//
// The older library (TRUVOFISCAL) has StatusIF right after CerrarCF, which moves every
// later method one DISPID up, and calls DescuentopF by its older name DescuentoCF. Its
// properties are those of the newer library. Methods take consecutive DISPIDs in the
// order they are listed; properties take theirs from the class's property table.
#include "commands/kr40.h"
#include "packaging/member_rows.h"

namespace fiscal::members {

Interface MakeKR40Interface(Edition edition) {
  const bool older = edition == Edition::Older;
  rows::ClassRows<KR40, ControlClass::KR40> r(rows::M(0x37), rows::P(0x30));
  r.Opening();
  if (older) r.Add<&KR40::StatusIF>("StatusIF", {"Tipo"});
  r.Sale();
  if (older) {
    r.Add<&KR40::DescuentoCF>("DescuentoCF", {"Porcentaje"});
  } else {
    r.Add<&KR40::DescuentopF>("DescuentopF", {"Porcentaje"});
  }
  r.Documents();
  r.Closing();
  return r.Done("_KR40");
}

}  // namespace fiscal::members
