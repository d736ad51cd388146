#pragma once
// Helpers of the COM side shared by the control libraries, the type-library writer and
// the test programs that read the libraries back: ASCII text of the tables as UTF-16, the
// VARTYPE of a member-table type and a COM pointer released at the end of its scope.
#include <windows.h>

#include <oaidl.h>

#include <string>

#include "packaging/members.h"

namespace fiscal::packaging {

// The names and strings of the tables (ASCII) as UTF-16.
inline std::wstring Wide(const char* ascii) {
  std::wstring w;
  for (const char* p = ascii; *p != '\0'; ++p) w.push_back(static_cast<wchar_t>(*p));
  return w;
}

// The VARTYPE of a member type (VT_EMPTY for Type::None).
inline VARTYPE VarTypeOf(members::Type type) {
  switch (type) {
    case members::Type::Bstr:
      return VT_BSTR;
    case members::Type::Short:
      return VT_I2;
    case members::Type::Long:
      return VT_I4;
    case members::Type::Bool:
      return VT_BOOL;
    case members::Type::None:
      break;
  }
  return VT_EMPTY;
}

// A COM pointer released at the end of its scope.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p_) p_->Release();
  }
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace fiscal::packaging
