#include "trace/trace_file.h"

#include <utility>

#ifdef _WIN32
#include "trace/win32_text.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace fiscal::trace {

namespace {

#ifdef _WIN32
// A handle that may only append (and read, which locking needs): every write goes to
// the end of the file.
HANDLE OpenForAppend(const std::string& path) {
  return CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
bool Valid(HANDLE file) {
  return file != INVALID_HANDLE_VALUE;
}
void Close(HANDLE file) {
  CloseHandle(file);
}
// The size of the file at `path` now, or -1.
long long SizeAt(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
long long SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}
// The write is made holding an exclusive lock on one byte far beyond any end of the
// file, which every writer takes: where the system works out the end and writes there
// in two steps (Wine does), two writers would otherwise write at the same end, one
// over the other.
bool WriteAll(HANDLE file, const std::string& data) {
  OVERLAPPED at{};
  at.OffsetHigh = 0x100;  // 1 TiB
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
      written == data.size();
  if (locked) UnlockFileEx(file, 0, 1, 0, &at);
  return ok;
}
// The rotation lock: a byte range of PATH.lock, locked exclusively, which every writer
// of the file takes before it rotates. Released with the handle.
HANDLE LockRotation(const std::string& path) {
  const HANDLE lock =
      CreateFileW(WideFromUtf8(path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return lock;
  OVERLAPPED at{};
  if (!LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    CloseHandle(lock);
    return INVALID_HANDLE_VALUE;
  }
  return lock;
}
bool Rotate(const std::string& path, const std::string& older) {
  return MoveFileExW(WideFromUtf8(path).c_str(), WideFromUtf8(older).c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
}
using File = HANDLE;
#else
// O_APPEND: every write lands at the end of the file as it is then, in one piece.
int OpenForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
bool Valid(int file) {
  return file >= 0;
}
void Close(int file) {
  ::close(file);
}
long long SizeAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
long long SizeOf(int file) {
  struct stat st {};
  return ::fstat(file, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
bool WriteAll(int file, const std::string& data) {
  while (true) {
    const ssize_t n = ::write(file, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(data.size());
  }
}
// The rotation lock: PATH.lock, locked exclusively (flock), which every writer of the
// file takes before it rotates. Released when closed.
int LockRotation(const std::string& path) {
  const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return lock;
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lock);
      return -1;
    }
  }
  return lock;
}
bool Rotate(const std::string& path, const std::string& older) {
  return std::rename(path.c_str(), older.c_str()) == 0;
}
using File = int;
#endif

}  // namespace

TraceFile::TraceFile(std::string path, std::uintmax_t limit)
    : path_(std::move(path)), limit_(limit) {}

std::uintmax_t TraceFile::skipped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return skipped_;
}

void TraceFile::Append(const std::string& lines) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  File file = OpenForAppend(path_);
  if (!Valid(file)) {
    ++skipped_;
    return;
  }
  const auto too_big = [&](long long size) {
    return size > 0 && static_cast<std::uintmax_t>(size) + lines.size() > limit_;
  };
  if (too_big(SizeOf(file))) {
    Close(file);
    // Under the lock, and only when the file at PATH is still too big: another program
    // that rotated meanwhile has begun a new one, which is not rotated again (that would
    // throw the generation it made away).
    const File rotation = LockRotation(path_);
    // Should the renaming fail, the lines still go to PATH.
    if (too_big(SizeAt(path_))) Rotate(path_, path_ + ".1");
    if (Valid(rotation)) Close(rotation);
    file = OpenForAppend(path_);
    if (!Valid(file)) {
      ++skipped_;
      return;
    }
  }
  const bool written = WriteAll(file, lines);
  Close(file);
  if (!written) ++skipped_;
}

}  // namespace fiscal::trace
