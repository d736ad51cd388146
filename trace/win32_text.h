/*
 * Converts strings between UTF-8 and UTF-16 with the Win32 calls; each function asks first for the
 * length, then fills a string of exactly that size.
 */
#pragma once
// UTF-8 and UTF-16 text on Windows, for the trace's file names and host names.
#ifdef _WIN32
#include <windows.h>

#include <string>

namespace fiscal::trace {

inline std::wstring WideFromUtf8(const std::string& utf8) {
  // The explicit length keeps a terminating null out of the count; empty input gives n = 0 and an
  // empty result.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

inline std::string Utf8FromWide(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace fiscal::trace
#endif
