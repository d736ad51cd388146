#pragma once
// Where a port keeps what its line owes (platform/owed_record.h), read and written only by
// the holder of the line's lock and only while it holds it, so that one program at a time
// reads and rewrites it; the file stays open from one opening of the port to the next,
// which spares each exchange its opening:
//
// - POSIX: the file "OWED..<device name>" in the lock folder, beside the line's lock file
//   "LCK..<device name>" (platform/posix_lock_file.h).
// - Windows: "<ProgramData>\FiscalControlPort\COM<n>.owed", one a port name for the whole
//   machine, whatever the program, user or bitness (the 32-bit and the 64-bit programs of a
//   machine find the same ProgramData folder); the folder is made when it is missing. The
//   lock is the port's named one (platform/win32_port.h).
//
// The file is opened without following a link (a symbolic link, a junction), and only a
// plain file with one name is used: anything else in its place (a link, a second name of
// another file, a folder, a device, a pipe) makes the port keep no record. On POSIX it is
// made readable by every program (0644), like the lock file. It is rewritten in place,
// whole, in one write; a text that does not read back as a record of this line (torn by a
// crash, another version, another line's) reads as an empty record and is replaced by the
// next write. A file this user may read but not write (another user's) is read and left as
// it is. Nothing here ever fails the port: a record that cannot be opened, read or written
// is only a record not kept.
#include <cstddef>
#include <cstdint>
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

#ifdef _WIN32
  // The record's path for the port named `name` ("COM3"); "" when the machine has no
  // ProgramData folder.
  static std::wstring PathFor(const std::string& name);
#else
  // The record's path beside the lock file `lock` ("" when it names none).
  static std::string PathBeside(const std::string& lock);
#endif

  // Opens (or makes) the record of the line whose lock this process holds: on POSIX the
  // lock file's path, on Windows the port's name; nothing when it is open for that line
  // already (and, on POSIX, still has its name).
  void Open(const std::string& lock) noexcept;
  void Close() noexcept;
  bool is_open() const {
    return handle_ != -1;
  }

  // The record the file holds: nothing when none is open; an empty record when the file
  // is empty or holds none of this line.
  std::optional<OwedRecord> Read() noexcept;
  // Replaces the file's contents with `record`; nothing when it is open for reading only.
  void Write(const OwedRecord& record) noexcept;

 private:
  // Whether the open file is still the one its name leads to.
  bool StillNamed() const noexcept;
  // Up to `size` bytes from the start of the open file; how many were read.
  std::size_t ReadStart(char* buffer, std::size_t size) noexcept;
  // The open file's contents become `text`, cut at its end when the file was longer (one
  // write when it was not); false when they could not.
  bool Replace(const std::string& text) noexcept;

  intptr_t handle_ = -1;  // the descriptor or HANDLE of the open file; -1 none
  bool writable_ = false;
  std::string lock_;      // what it was opened for
  std::size_t size_ = 0;  // how long the file may be: a shorter text cuts it there
  std::string line_;      // the line's name, as the record names it
};

}  // namespace fiscal
