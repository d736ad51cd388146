#pragma once
// The lock file that serial programs on Linux agree on (the UUCP convention).
//
// A program that opens a serial line first creates "LCK..<device name>" in the system's
// lock folder, holding its process id as ten ASCII digits and a newline, and removes it
// when it closes the line; every other program that finds the file refuses the line. The
// device name is the base name of the device the path leads to, symbolic links followed
// ("LCK..ttyUSB0" for /dev/serial/by-id/... as for /dev/ttyUSB0).
//
// The folder is the one FISCAL_LOCK_DIR names in the environment (read when a lock path
// is worked out; for tests), else /var/lock, else /run/lock. A lock file whose process is
// gone is stale and is taken over; one whose process lives (this process included:
// another port of it holds the line) keeps the line refused. A lock file that holds no
// readable process id (empty, garbage, a number beyond the range of process ids) is
// being written by its owner as long as it is young; once it is older than
// kUnreadableLockAge it is stale too and is taken over. The process id is read in the
// ten-digit text form and in the old binary form (four bytes, this machine's order).
// Every takeover is reported through the lock notice (stderr unless set otherwise).
// Where there is no lock folder, or this user may not create files in it, no lock file
// is taken and the line is opened all the same: the lock file only adds to the port's
// other locks.
#include <chrono>
#include <string>

namespace fiscal {

class LockFile {
 public:
  LockFile() = default;
  ~LockFile() { Release(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // How old a lock file without a readable process id must be to count as stale.
  static constexpr std::chrono::seconds kUnreadableLockAge{5};

  // Where takeovers of stale lock files are reported; the default writes a line to stderr.
  // Returns the one set before.
  using Notice = void (*)(const std::string& message);
  static Notice SetNotice(Notice notice);

  // The lock folder as described above ("" when there is none).
  static std::string Folder();
  // The lock file's path for `device` in `folder` ("" when the path names no device).
  static std::string PathFor(const std::string& folder, const std::string& device);
  // The lock file's path for `device` in the lock folder; "" when there is no folder or
  // the path names no device. This resolves links: work it out once per device.
  static std::string PathFor(const std::string& device);

  // Takes the lock file `lock` (a path from PathFor; "" takes none). Raises
  // kErrPortAlreadyOpen, naming the lock file and its owner, when the line is locked.
  void Acquire(const std::string& lock);
  // Removes the lock file when this holds it (and it still names this process).
  void Release() noexcept;

  // The lock file held, "" when none.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace fiscal
