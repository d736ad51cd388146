/*
 * Adds a subtotal request to the shared receipt commands, and a second name that forwards to the
 * percentage discount.
 */
#include "commands/kr40.h"

#include <utility>

namespace fiscal {

KR40::KR40(Edition edition, std::unique_ptr<Port> port, Clock& clock)
    : ReceiptPrinter(ControlClass::KR40, edition, std::move(port), clock) {}

bool KR40::SubTotal() {
  return Command(Body('C'));
}

bool KR40::DescuentopF(Text& Porcentaje) {
  return DescuentoCF(Porcentaje);
}

}  // namespace fiscal
