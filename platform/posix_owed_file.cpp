/*
 * Keeps a text in a file beside a line's lock file, read and rewritten from offset 0. Open derives
 * the path, opens the file and notes its size; ReadStart and Replace then use that descriptor
 * unchecked, so they need an Open that succeeded. Failures in these three show as a file left
 * closed, a short count or false, not as exceptions.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/owed_file.h"

namespace fiscal {

namespace {

constexpr const char kLockPrefix[] = "LCK..";
constexpr const char kOwedPrefix[] = "OWED..";

int Descriptor(intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

int64_t ThisProcess() {
  return static_cast<int64_t>(::getpid());
}

// "/var/lock/LCK..ttyS0" gives "/var/lock/OWED..ttyS0"; a base name without the lock prefix, or an
// empty path, gives "".
std::string OwedFile::PathBeside(const std::string& lock) {
  const std::size_t slash = lock.find_last_of('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  if (lock.compare(name, sizeof kLockPrefix - 1, kLockPrefix) != 0) return "";
  return lock.substr(0, name) + kOwedPrefix + lock.substr(name + sizeof kLockPrefix - 1);
}

// A deleted file stays usable through its descriptor but has link count 0; Open then opens the
// path afresh, so that records don't go to a file without a name.
bool OwedFile::StillNamed() const noexcept {
  struct stat st {};
  return ::fstat(Descriptor(handle_), &st) == 0 && st.st_nlink == 1;
}

void OwedFile::Open(const std::string& lock) noexcept {
  if (is_open() && lock == lock_ && StillNamed()) return;
  Close();
  std::string path;
  try {
    path = PathBeside(lock);
    if (path.empty()) return;
    line_ = lock.substr(lock.find_last_of('/') + 1 + sizeof kLockPrefix - 1);
    lock_ = lock;
  } catch (...) {
    return;
  }
  writable_ = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0 && errno == EACCES) {
    writable_ = false;
    // Without O_NONBLOCK a FIFO in this place would block a read-only open until a writer came.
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
  handle_ = fd;
  size_ = static_cast<std::size_t>(st.st_size);
}

void OwedFile::Close() noexcept {
  if (is_open()) ::close(Descriptor(handle_));
  handle_ = -1;
  writable_ = false;
  lock_.clear();
}

std::size_t OwedFile::ReadStart(char* buffer, std::size_t size) noexcept {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n =
        ::pread(Descriptor(handle_), buffer + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool OwedFile::Replace(const std::string& text) noexcept {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(Descriptor(handle_), text.data() + done, text.size() - done,
                               static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // Only a shorter text leaves an old tail behind: 40 bytes written over 60 are cut to 40.
  return text.size() >= size_ ||
         ::ftruncate(Descriptor(handle_), static_cast<off_t>(text.size())) == 0;
}

}  // namespace fiscal
