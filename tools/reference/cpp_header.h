#pragma once
// The C++ declarations of both libraries' dual interfaces, with their class and interface
// identifiers, for programs that bind early (samples/cpp/fiscal_controls.h).
#include <string>

namespace fiscal::reference {

std::string CppHeader();

}  // namespace fiscal::reference
