// The library's entry point and the counts that DllCanUnloadNow reports.
#include "packaging/server/module.h"

#include <atomic>

#include "packaging/object/design_view.h"

namespace fiscal::packaging {

namespace {

std::atomic<long> g_references{0};  // live objects, class factories and server locks
HMODULE g_module = nullptr;

}  // namespace

void ModuleAddRef() noexcept {
  g_references.fetch_add(1);
}

void ModuleRelease() noexcept {
  // Never below zero, whatever an unbalanced client does.
  long n = g_references.load();
  while (n > 0 && !g_references.compare_exchange_weak(n, n - 1)) {
  }
}

bool ModuleCanUnload() noexcept {
  return g_references.load() == 0;
}

HMODULE ThisModule() {
  return g_module;
}

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  while (path.size() <= 32768) {  // the longest path the system has
    const DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
  return std::wstring();
}

}  // namespace fiscal::packaging

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    fiscal::packaging::g_module = instance;
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded while the process goes on (not at its end): a window class left behind
    // would name code that is no longer there.
    fiscal::packaging::UnregisterDesignWindowClass();
  }
  return TRUE;
}
