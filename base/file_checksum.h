#pragma once
// The checksum that closes the small text files the system writes for itself (the
// virtual printer's state file, the record of what a serial line owes): FNV-1a over
// the bytes before the closing line, written as 16 lower-case hexadecimal digits.
#include <cstdint>
#include <cstdio>
#include <string>

namespace fiscal {

inline uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Fnv1a(text) as 16 hexadecimal digits.
inline std::string FileChecksum(const std::string& text) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(Fnv1a(text)));
  return buffer;
}

}  // namespace fiscal
