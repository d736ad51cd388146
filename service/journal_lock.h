#pragma once
// One service a journal: the lock fiscald holds on its journal for as long as it runs,
// taken before anything of the journal is read or written.
//
// The lock is a file beside the journal, named as the journal with ".lock" after it
// (journal.db.lock), held by flock(LOCK_EX) on a descriptor kept open for the process's
// life: the system lets it go with the process however it ends, so a lock whose process
// is gone is simply taken again. The journal's path is followed through its symbolic
// links first, so that two paths to one journal lead to one lock. The file holds the
// holder's process id on its first line and, once the listening socket is bound, the
// address it listens on on the second; a clean stop empties it, so that a file found
// holding a process id was left by a service that did not stop (killed, or the machine
// went down). A second service on the same journal finds the lock held and is refused
// with both, naming the first. The file is never removed: a removal between another
// starter's open and its flock would let two processes each lock a file of their own.
//
// Readers of the journal (sqlite3, a backup, the tests) take no part in it: the lock is
// the service's, beside SQLite's own locks, which go on guarding every read and write.
#include <optional>
#include <stdexcept>
#include <string>

namespace fiscal::service {

class JournalLockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JournalLock {
 public:
  // Takes the lock of the journal at `journal_path` (which need not be there yet). Throws
  // JournalLockError when another process holds it, naming that process's id and address
  // as its file gives them, or when the lock file cannot be made (naming it and why).
  explicit JournalLock(const std::string& journal_path);
  // Empties the file (a clean stop) and lets the lock go.
  ~JournalLock();
  JournalLock(const JournalLock&) = delete;
  JournalLock& operator=(const JournalLock&) = delete;

  // The address the service listens on ("http://127.0.0.1:8765"), written once it is
  // bound, beside the process id.
  void Listening(const std::string& address);

  // The process id the file held when it was taken: a service of this journal that
  // ended without a stop. None when the last one stopped cleanly, or there was none.
  std::optional<long> left_by() const { return left_by_; }
  // The lock file's path.
  const std::string& path() const { return path_; }

 private:
  void Write(const std::string& text);

  std::string path_;
  int fd_ = -1;
  std::optional<long> left_by_;
};

// The lock file of the journal at `journal_path`: the journal's path with its symbolic
// links followed (as far as it is there), and ".lock" after it.
std::string JournalLockPath(const std::string& journal_path);

}  // namespace fiscal::service
