#pragma once
// Library-level state of a control library: the counts DllCanUnloadNow reports, and the
// module's own handle (its path is what registration writes and what the objects load
// their type library from).
#include <windows.h>

#include <string>

namespace fiscal::packaging {

// Live control objects, class factories and enumerators count as module references; so
// do locks taken through IClassFactory::LockServer.
void ModuleAddRef() noexcept;
void ModuleRelease() noexcept;
bool ModuleCanUnload() noexcept;

// A module reference held for the life of its holder: every object whose code lives in
// the library (control objects, class factories, enumerators) has one as its first
// member, so that the library stays loaded until the object's last instruction.
class ModuleReference {
 public:
  ModuleReference() noexcept { ModuleAddRef(); }
  ~ModuleReference() { ModuleRelease(); }
  ModuleReference(const ModuleReference&) = delete;
  ModuleReference& operator=(const ModuleReference&) = delete;
};

HMODULE ThisModule();

// The path of `module`'s file, "" when the system cannot give it.
std::wstring ModulePath(HMODULE module);

}  // namespace fiscal::packaging
