#include "trace/trace_file.h"

#include <cstdio>
#include <utility>

#include "trace/win32_text.h"

namespace fiscal::trace {

namespace {

#ifdef _WIN32
std::FILE* OpenForAppend(const std::string& path) {
  return _wfopen(WideFromUtf8(path).c_str(), L"ab");
}
bool Rotate(const std::string& path, const std::string& older) {
  return MoveFileExW(WideFromUtf8(path).c_str(), WideFromUtf8(older).c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
std::FILE* OpenForAppend(const std::string& path) {
  return std::fopen(path.c_str(), "ab");
}
bool Rotate(const std::string& path, const std::string& older) {
  return std::rename(path.c_str(), older.c_str()) == 0;
}
#endif

// The size of an open file, or -1.
long SizeOf(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  return std::ftell(file);
}

}  // namespace

TraceFile::TraceFile(std::string path, std::uintmax_t limit)
    : path_(std::move(path)), limit_(limit) {}

std::uintmax_t TraceFile::skipped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return skipped_;
}

void TraceFile::Append(const std::string& lines) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  std::FILE* file = OpenForAppend(path_);
  if (file == nullptr) {
    ++skipped_;
    return;
  }
  const long size = SizeOf(file);
  if (size > 0 && static_cast<std::uintmax_t>(size) + lines.size() > limit_) {
    std::fclose(file);
    Rotate(path_, path_ + ".1");  // should it fail, the lines still go to PATH
    file = OpenForAppend(path_);
    if (file == nullptr) {
      ++skipped_;
      return;
    }
  }
  const bool written = std::fwrite(lines.data(), 1, lines.size(), file) == lines.size();
  if (std::fclose(file) != 0 || !written) ++skipped_;
}

}  // namespace fiscal::trace
