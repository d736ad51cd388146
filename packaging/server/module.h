#pragma once
// Library-level state of a control library: the counts DllCanUnloadNow reports, and the
// module's own handle (its path is what registration writes and what the objects load
// their type library from).
#include <windows.h>

namespace fiscal::packaging {

// Live control objects and class factories count as module references; so do locks
// taken through IClassFactory::LockServer.
void ModuleAddRef();
void ModuleRelease();
bool ModuleCanUnload();

HMODULE ThisModule();

}  // namespace fiscal::packaging
