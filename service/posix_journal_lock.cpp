/*
 * Holds an exclusive flock on a file beside the journal, so that one process at a time uses it,
 * and keeps in that file who the holder is. The constructor takes the lock, notes a process id
 * left there, then writes its own; Listening adds the address later, and the destructor empties
 * the file. The descriptor stays open throughout, since closing it gives up the lock.
 */
#include "service/journal_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fiscal::service {

namespace {

// What a lock file holds: the process id on its first line, the address on its second.
struct Holder {
  std::optional<long> pid;
  std::string address;
};

Holder Read(int fd) {
  char buffer[512];
  const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
  Holder holder;
  if (n <= 0) return holder;
  const std::string text(buffer, static_cast<std::size_t>(n));
  const std::size_t end = text.find('\n');
  const std::string first = text.substr(0, end);
  // An empty or non-numeric first line, or one over ten digits, leaves the id unset, and the
  // message then names no process.
  if (!first.empty() && first.size() <= 10 &&
      first.find_first_not_of("0123456789") == std::string::npos) {
    holder.pid = std::stol(first);
  }
  if (end != std::string::npos) {
    const std::string rest = text.substr(end + 1);
    holder.address = rest.substr(0, rest.find('\n'));
  }
  return holder;
}

std::string InUse(const std::string& journal, const std::string& lock, const Holder& holder) {
  std::string who = holder.pid ? "fiscald process " + std::to_string(*holder.pid)
                               : std::string("another fiscald");
  who += holder.address.empty() ? ", which is starting" : " listening on " + holder.address;
  return "journal " + journal + " is in use by " + who + " (lock " + lock + ")";
}

}  // namespace

// Links and relative parts are resolved first, so that two such paths to one journal meet at one
// lock file.
std::string JournalLockPath(const std::string& journal_path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(journal_path, error);
  return (error ? journal_path : resolved.string()) + ".lock";
}

JournalLock::JournalLock(const std::string& journal_path) : path_(JournalLockPath(journal_path)) {
  const auto refuse = [&](const std::string& what) {
    const std::string reason = std::strerror(errno);
    if (fd_ >= 0) close(fd_);
    throw JournalLockError("journal " + journal_path + ": cannot " + what + " its lock " + path_ +
                           ": " + reason);
  };
  // Never through a link put in its place: the file written is the one beside the journal.
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) refuse("make");
  int rc = 0;
  do {
    rc = flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EWOULDBLOCK) refuse("take");
    const Holder holder = Read(fd_);
    close(fd_);
    throw JournalLockError(InUse(journal_path, path_, holder));
  }
  // Read before Write replaces it: the destructor empties the file, so an id still here was left
  // by a holder that did not stop that way.
  left_by_ = Read(fd_).pid;
  // A constructor that throws gets no destructor call, so the descriptor is closed here.
  try {
    Write(std::to_string(getpid()) + "\n");
  } catch (...) {
    close(fd_);
    throw;
  }
}

JournalLock::~JournalLock() {
  // Emptied while the lock is still held: after close, this could wipe the next holder's id.
  if (ftruncate(fd_, 0) != 0) {
    // The next start then reads a service that did not stop: it says so, and goes on.
  }
  close(fd_);
}

void JournalLock::Listening(const std::string& address) {
  Write(std::to_string(getpid()) + "\n" + address + "\n");
}

void JournalLock::Write(const std::string& text) {
  // Cut to nothing first, so a shorter text leaves no tail of the longer one before it.
  const ssize_t written = ftruncate(fd_, 0) == 0 ? pwrite(fd_, text.data(), text.size(), 0) : -1;
  if (written != static_cast<ssize_t>(text.size())) {
    const std::string reason = written < 0 ? std::strerror(errno) : "written in part";
    throw JournalLockError("cannot write the journal's lock " + path_ + ": " + reason);
  }
}

}  // namespace fiscal::service
