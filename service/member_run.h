#pragma once
// One step of a plan run on the printer's control: the member named by the step,
// called with fresh variables made from the step's parameters (never the variables of
// an earlier call), so that what the member writes back into them stays in them.
#include "commands/receipt_printer.h"
#include "service/plan.h"

namespace fiscal::service {

// The member's Boolean result. Errors the member raises (the exchange's, a field's)
// reach the caller unchanged; a member this class does not have is a std::logic_error.
bool RunMember(ReceiptPrinter& printer, const Step& step);

}  // namespace fiscal::service
