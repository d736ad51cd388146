#include "platform/posix_owed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fiscal {

namespace {

constexpr const char kLockPrefix[] = "LCK..";
constexpr const char kOwedPrefix[] = "OWED..";

}  // namespace

int64_t ThisProcess() {
  return static_cast<int64_t>(::getpid());
}

std::string OwedFile::PathBeside(const std::string& lock) {
  const std::size_t slash = lock.find_last_of('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  if (lock.compare(name, sizeof kLockPrefix - 1, kLockPrefix) != 0) return "";
  return lock.substr(0, name) + kOwedPrefix + lock.substr(name + sizeof kLockPrefix - 1);
}

void OwedFile::Open(const std::string& lock) noexcept {
  Close();
  const std::string path = PathBeside(lock);
  if (path.empty()) return;
  try {
    line_ = lock.substr(lock.find_last_of('/') + 1 + sizeof kLockPrefix - 1);
  } catch (...) {
    return;
  }
  writable_ = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0 && errno == EACCES) {
    writable_ = false;
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return;
  }
  // Readable by every program that opens the line, whatever this process's umask.
  if (writable_ && st.st_uid == ::geteuid()) ::fchmod(fd, 0644);
  fd_ = fd;
}

void OwedFile::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writable_ = false;
}

std::optional<OwedRecord> OwedFile::Read() noexcept {
  if (fd_ < 0) return std::nullopt;
  try {
    char buffer[kMaxRecordSize + 1];
    std::size_t got = 0;
    while (got < sizeof buffer) {
      const ssize_t n = ::pread(fd_, buffer + got, sizeof buffer - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    std::optional<OwedRecord> record = ParseOwedRecord(std::string(buffer, got), line_);
    return record ? *record : OwedRecord{};
  } catch (...) {
    return OwedRecord{};
  }
}

void OwedFile::Write(const OwedRecord& record) noexcept {
  if (fd_ < 0 || !writable_) return;
  try {
    const std::string text = FormatOwedRecord(record, line_);
    if (text.size() > kMaxRecordSize) return;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n =
          ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // left torn: read as no record, replaced by the next write
      done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) return;
  } catch (...) {
    // Out of memory: the record is not kept this time.
  }
}

}  // namespace fiscal
