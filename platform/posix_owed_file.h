#pragma once
// Where a POSIX port keeps what its line owes (platform/owed_record.h): the file
// "OWED..<device name>" in the lock folder, beside the line's lock file
// "LCK..<device name>" (platform/posix_lock_file.h), opened only by the holder of that
// lock and only while it holds it, so that one program at a time reads and rewrites it.
//
// The file is opened without following a symbolic link, and only a regular file with one
// name is used: anything else in its place (a link, a folder, a device) makes the port
// keep no record. It is made readable by every program (0644), like the lock file. It is
// rewritten in place, whole, in one write; a text that does not read back as a record of
// this line (torn by a crash, another version, another line's) reads as an empty record
// and is replaced by the next write. A file this user may read but not write (another
// user's) is read and left as it is. Nothing here ever fails the port: a record that
// cannot be opened, read or written is only a record not kept.
#include <optional>
#include <string>

#include "platform/owed_record.h"

namespace fiscal {

class OwedFile {
 public:
  OwedFile() = default;
  ~OwedFile() { Close(); }
  OwedFile(const OwedFile&) = delete;
  OwedFile& operator=(const OwedFile&) = delete;

  // The record's path beside the lock file `lock` ("" for "").
  static std::string PathBeside(const std::string& lock);

  // Opens (or makes) the record beside the lock file `lock`, held by this process.
  void Open(const std::string& lock) noexcept;
  void Close() noexcept;
  bool is_open() const { return fd_ >= 0; }

  // The record the file holds: nothing when none is open; an empty record when the file
  // is empty or holds none of this line.
  std::optional<OwedRecord> Read() noexcept;
  // Replaces the file's contents with `record`; nothing when it is open for reading only.
  void Write(const OwedRecord& record) noexcept;

 private:
  int fd_ = -1;
  bool writable_ = false;
  std::string line_;  // the device name, as the lock file names it
};

}  // namespace fiscal
