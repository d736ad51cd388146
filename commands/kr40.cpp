#include "commands/kr40.h"

#include <utility>

namespace fiscal {

KR40::KR40(Edition edition, std::unique_ptr<Port> port, Clock& clock)
    : ReceiptPrinter(ControlClass::KR40, edition, std::move(port), clock) {}

}  // namespace fiscal
