#pragma once
// fiscal submit: posts a receipt, credit note or non-fiscal document in JSON to the
// receipt service (docs/service.md) under an Idempotency-Key and shows its answer.
#include <ostream>

#include "cli/command_line.h"

namespace fiscal::cli {

// 0 printed (also a replay of a printed one), 1 refused, voided, not sent or in doubt,
// 2 the file could not be read or the service not reached.
int Submit(const Submission& submission, bool json, std::ostream& out, std::ostream& err);

}  // namespace fiscal::cli
