#pragma once
// Writes the type library of one control library from its descriptor and member tables,
// through ICreateTypeLib2, for the system kind of the program that runs it (SYS_WIN32 in
// a 32-bit build, SYS_WIN64 in a 64-bit one).
#include <windows.h>

#include <string>

#include "packaging/library.h"

namespace fiscal::packaging {

// Writes `path`. On failure returns the failing HRESULT and says in `step` what failed.
HRESULT WriteTypeLib(const Library& library, const wchar_t* path, std::string& step);

}  // namespace fiscal::packaging
