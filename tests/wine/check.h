#pragma once
// Checks for the test programs that run under Wine: each failed check prints the line
// and what differed, the program goes on, and Finish() gives the exit code. Also the
// helpers their main functions share: the library named on the command line, the library
// file loaded and released, and text of the command line and the tables as UTF-16.
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "control/edition.h"
#include "packaging/library.h"

namespace fiscal::wine_test {

// The two exports a test program calls itself, looked up by name in a loaded library
// (null when missing).
using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
struct Exports {
  GetClassObjectFn get_class_object = nullptr;
  CanUnloadNowFn can_unload_now = nullptr;
  explicit operator bool() const {
    return get_class_object != nullptr && can_unload_now != nullptr;
  }
};
inline Exports ExportsOf(HMODULE module) {
  Exports e;
  e.get_class_object = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  e.can_unload_now = reinterpret_cast<CanUnloadNowFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  return e;
}

inline int& Failures() {
  static int failures = 0;
  return failures;
}

inline std::string Narrow(const wchar_t* w) {
  std::string s;
  if (w == nullptr) return "(null)";
  for (; *w != 0; ++w) s.push_back(*w < 0x80 ? static_cast<char>(*w) : '?');
  return s;
}

inline std::string Hex(unsigned long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", v);
  return buf;
}

inline void Fail(int line, const std::string& what) {
  ++Failures();
  std::printf("  FAIL (line %d): %s\n", line, what.c_str());
}

inline bool Ok(HRESULT hr, const std::string& what, int line) {
  if (hr == S_OK) return true;
  Fail(line, what + " returned " + Hex(static_cast<unsigned long>(hr)));
  return false;
}

// The library whose internal name is `name` (DAVEZAD or TRUVOFISCAL); null, after
// printing "unknown library NAME", for any other name.
inline const packaging::Library* LibraryNamed(const char* name) {
  for (Edition e : {Edition::Newer, Edition::Older}) {
    const packaging::Library& library = packaging::LibraryOf(e);
    if (std::strcmp(name, library.version.internal_name) == 0) return &library;
  }
  std::printf("unknown library %s\n", name);
  return nullptr;
}

// Bytes (ASCII, or Latin-1 beyond it) as UTF-16.
inline std::wstring Wide(const std::string& s) {
  std::wstring w;
  for (char c : s) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return w;
}

inline int Finish(const char* program) {
  if (Failures() == 0) {
    std::printf("%s: all checks passed\n", program);
    return 0;
  }
  std::printf("%s: %d check(s) failed\n", program, Failures());
  return 1;
}

}  // namespace fiscal::wine_test

// A condition, with a description of what it checks.
#define WT_CHECK(cond, what)                                                          \
  do {                                                                                \
    if (!(cond)) ::fiscal::wine_test::Fail(__LINE__, std::string(what) + ": " #cond); \
  } while (0)

// Two integers (or enums) that must be equal; both are shown in hexadecimal.
#define WT_EQ(got, want, what)                                                               \
  do {                                                                                       \
    const unsigned long wt_got = static_cast<unsigned long>(got);                            \
    const unsigned long wt_want = static_cast<unsigned long>(want);                          \
    if (wt_got != wt_want)                                                                   \
      ::fiscal::wine_test::Fail(__LINE__, std::string(what) + ": got " +                     \
                                              ::fiscal::wine_test::Hex(wt_got) + ", want " + \
                                              ::fiscal::wine_test::Hex(wt_want));            \
  } while (0)

// Two strings that must be equal.
#define WT_STREQ(got, want, what)                                                              \
  do {                                                                                         \
    const std::string wt_got = (got);                                                          \
    const std::string wt_want = (want);                                                        \
    if (wt_got != wt_want)                                                                     \
      ::fiscal::wine_test::Fail(                                                               \
          __LINE__, std::string(what) + ": got \"" + wt_got + "\", want \"" + wt_want + "\""); \
  } while (0)

// An HRESULT that must be S_OK: `if (!WT_OK(call, "what")) return;`
#define WT_OK(expr, what) ::fiscal::wine_test::Ok((expr), std::string(what) + ": " #expr, __LINE__)

namespace fiscal::wine_test {

// In a single-threaded apartment: loads the library file `path` (no registration
// needed), hands its exports to `run`, then checks that `run` left no object alive
// (DllCanUnloadNow) and frees the library.
template <class Run>
void WithLibraryFile(const char* path, Run run) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE module = LoadLibraryA(path);
  WT_CHECK(module != nullptr, "library loads");
  if (module != nullptr) {
    const Exports dll = ExportsOf(module);
    WT_CHECK(static_cast<bool>(dll), "exports");
    if (dll) {
      run(dll);
      WT_EQ(dll.can_unload_now(), S_OK, "every object released: DllCanUnloadNow");
    }
    FreeLibrary(module);
  }
  CoUninitialize();
}

}  // namespace fiscal::wine_test
