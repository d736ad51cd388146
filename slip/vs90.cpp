#include "slip/vs90.h"

#include <utility>

namespace fiscal {

VS90::VS90(Edition edition, std::unique_ptr<Port> port, Clock& clock)
    : ReceiptPrinter(ControlClass::VS90, edition, std::move(port), clock) {}

}  // namespace fiscal
