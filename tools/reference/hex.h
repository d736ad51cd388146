#pragma once
// Upper-case hexadecimal with leading zeros, as the manual and the header write numbers.
#include <cstdio>
#include <string>

namespace fiscal::reference {

inline std::string Hex(unsigned long v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lX", width, v);
  return buf;
}

}  // namespace fiscal::reference
