#pragma once
// Where a Win32 port keeps what its line owes (platform/owed_record.h): the file
// "<ProgramData>\FiscalControlPort\COM<n>.owed", one a port name for the whole machine,
// whatever the program, user or bitness (the 32-bit and the 64-bit programs of a machine
// find the same ProgramData folder). It is opened only while the port's named lock is
// held (platform/win32_port.h), so that one program at a time reads and rewrites it; the
// folder is made when it is missing.
//
// A reparse point (a symbolic link, a junction) in the file's place is not followed, and
// anything but a plain file makes the port keep no record. The file is rewritten in place,
// whole, in one write; a text that does not read back as a record of this port (torn by a
// crash, another version, another port's) reads as an empty record and is replaced by the
// next write. A file this user may read but not write (another user's, where the folder's
// rights keep it so) is read and left as it is. Nothing here ever fails the port: a record
// that cannot be opened, read or written is only a record not kept.
#include <windows.h>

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

  // The record's path for the port named `name` ("COM3"); "" when the machine has no
  // ProgramData folder.
  static std::wstring PathFor(const std::string& name);

  // Opens (or makes) the record of the port named `name`, whose lock this process holds.
  void Open(const std::string& name) noexcept;
  void Close() noexcept;
  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

  // The record the file holds: nothing when none is open; an empty record when the file
  // is empty or holds none of this port.
  std::optional<OwedRecord> Read() noexcept;
  // Replaces the file's contents with `record`; nothing when it is open for reading only.
  void Write(const OwedRecord& record) noexcept;

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool writable_ = false;
  std::string line_;
};

}  // namespace fiscal
