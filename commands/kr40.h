#pragma once
// KR40: the control for a receipt (roll) printer.
#include "commands/receipt_printer.h"

namespace fiscal {

class KR40 : public ReceiptPrinter {
 public:
  explicit KR40(Edition edition, std::unique_ptr<Port> port = MakeSystemPort(),
                Clock& clock = SystemClock());

  bool SubTotal();
  // The newer library's name of the percentage discount (DescuentoCF in the older one).
  bool DescuentopF(Text& Porcentaje);
};

}  // namespace fiscal
