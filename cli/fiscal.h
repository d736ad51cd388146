#pragma once
// The `fiscal` program as a function: arguments (without the program name) in, output
// on `out`, messages on `err`, the exit code back.
#include <ostream>
#include <string>
#include <vector>

namespace fiscal::cli {

int RunFiscal(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace fiscal::cli
