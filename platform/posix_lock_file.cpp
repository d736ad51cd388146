#include "platform/posix_lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "base/automation_error.h"
#include "platform/port.h"

namespace fiscal {

namespace {

constexpr const char* kSystemFolders[] = {"/var/lock", "/run/lock"};

// Takeovers of stale lock files tried before the line counts as locked.
constexpr int kAttempts = 3;

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The contents of the file at `path`, up to a small size; nullopt when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buffer[64];
  std::string text;
  while (text.size() < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buffer) break;  // a short read of a file: its end
  }
  ::close(fd);
  return text;
}

// The largest process id the system hands out (/proc/sys/kernel/pid_max; 2^22, the
// largest it can be set to, when that cannot be read).
long long PidMax() {
  static const long long max = [] {
    long long value = 1 << 22;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
      long long read = 0;
      if (std::fscanf(f, "%lld", &read) == 1 && read > 1) value = read;
      std::fclose(f);
    }
    return value;
  }();
  return max;
}

// The process id a lock file holds: decimal digits with blanks around them (the ten-digit
// form pads with spaces on the left), or the old binary form of four bytes. 0 when it
// holds none that can be a process's.
pid_t OwnerIn(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  const size_t digits = i;
  long long pid = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    pid = pid * 10 + (text[i] - '0');
    if (pid > PidMax()) return 0;
  }
  if (i != digits && text.find_first_not_of(" \t\r\n", i) == std::string::npos && pid > 0) {
    return static_cast<pid_t>(pid);
  }
  if (text.size() == sizeof(int32_t)) {
    int32_t binary = 0;
    std::memcpy(&binary, text.data(), sizeof binary);
    if (binary > 0 && binary <= PidMax()) return static_cast<pid_t>(binary);
  }
  return 0;
}

// Seconds since the file at `path` was last written; -1 when it cannot be told.
double AgeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
         static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
}

void NoticeToStderr(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
}

std::atomic<LockFile::Notice> notice{&NoticeToStderr};

void Report(const std::string& message) {
  const LockFile::Notice to = notice.load();
  if (to != nullptr) to(message);
}

bool ProcessLives(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string TenDigits(pid_t pid) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%10d\n", static_cast<int>(pid));
  return buffer;
}

// Writes `text` into a new file at `path`; false when the file cannot be made.
bool WriteNewFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Readable by every program that checks the lock, whatever this process's umask.
  ::fchmod(fd, 0644);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == text.size() && ::close(fd) == 0;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// The name the process `pid` runs under ("fiscald"), "" when it cannot be read.
std::string ProcessName(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return "";
  char name[64] = {};
  const bool read = std::fgets(name, sizeof name, f) != nullptr;
  std::fclose(f);
  if (!read) return "";
  std::string text(name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

[[noreturn]] void RaiseLocked(const std::string& lock, pid_t owner) {
  std::string by = "the line is locked";
  if (owner > 0) {
    by += " by process " + std::to_string(owner);
    const std::string name = ProcessName(owner);
    if (!name.empty()) by += " (" + name + ")";
  }
  throw AutomationError(kErrPortAlreadyOpen, "", lock + ": " + by);
}

}  // namespace

LockFile::Notice LockFile::SetNotice(Notice to) {
  return notice.exchange(to);
}

std::string LockFile::Folder() {
  const char* folder = std::getenv("FISCAL_LOCK_DIR");
  if (folder != nullptr && *folder != '\0') return folder;
  for (const char* candidate : kSystemFolders) {
    if (IsFolder(candidate)) return candidate;
  }
  return "";
}

std::string LockFile::PathFor(const std::string& folder, const std::string& device) {
  std::string target = device;
  if (char* resolved = ::realpath(device.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }
  const size_t slash = target.find_last_of('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return name.empty() ? "" : folder + "/LCK.." + name;
}

std::string LockFile::PathFor(const std::string& device) {
  const std::string folder = Folder();
  if (folder.empty() || !IsFolder(folder)) return "";  // no lock folder on this system
  return PathFor(folder, device);
}

void LockFile::Acquire(const std::string& lock) {
  Release();
  if (lock.empty()) return;  // no lock folder, or no device name to lock
  const std::string folder = lock.substr(0, lock.find_last_of('/'));

  // The lock appears whole or not at all: written under a name of its own, then linked
  // to the lock's name, which fails when the lock exists.
  static std::atomic<unsigned> serial{0};
  const pid_t self = ::getpid();
  const std::string temporary =
      folder + "/LTMP." + std::to_string(self) + "." + std::to_string(serial++);
  if (!WriteNewFile(temporary, TenDigits(self))) return;  // no lock files for this user here

  pid_t owner = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (::link(temporary.c_str(), lock.c_str()) == 0) {
      ::unlink(temporary.c_str());
      path_ = lock;
      return;
    }
    if (errno != EEXIST) {
      ::unlink(temporary.c_str());
      return;  // the folder takes no lock files
    }
    const std::optional<std::string> text = ReadSmallFile(lock);
    if (!text) continue;  // removed meanwhile: try again
    owner = OwnerIn(*text);
    std::string why;
    if (owner > 0) {
      if (ProcessLives(owner)) break;
      why = "its process " + std::to_string(owner) + " is gone";
    } else {
      // Being written by its owner, or left unreadable: only an old one is stale.
      const double age = AgeOf(lock);
      if (age < static_cast<double>(kUnreadableLockAge.count())) break;
      why =
          "it holds no process id and is " + std::to_string(static_cast<long long>(age)) + " s old";
    }
    if (::unlink(lock.c_str()) == 0) Report(lock + ": stale lock file taken over: " + why);
  }
  ::unlink(temporary.c_str());
  RaiseLocked(lock, owner);
}

void LockFile::Release() noexcept {
  if (path_.empty()) return;
  // Only a lock that still names this process is removed: one taken over meanwhile by
  // another program stays.
  const std::optional<std::string> text = ReadSmallFile(path_);
  if (text && OwnerIn(*text) == ::getpid()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace fiscal
