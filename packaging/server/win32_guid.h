#pragma once
// The library descriptor's GUIDs as Windows GUIDs and as registry text.
#include <windows.h>

#include <cstring>
#include <string>

#include "packaging/library.h"

namespace fiscal::packaging {

inline GUID ToGUID(const Guid& g) {
  static_assert(sizeof(GUID) == sizeof(Guid), "a Guid is laid out as a GUID");
  GUID out;
  std::memcpy(&out, &g, sizeof out);
  return out;
}

inline bool SameGuid(REFGUID a, const Guid& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
inline std::wstring GuidText(const Guid& g) {
  wchar_t buf[40] = {};
  StringFromGUID2(ToGUID(g), buf, 40);
  return buf;
}

}  // namespace fiscal::packaging
