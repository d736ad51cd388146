#pragma once
// The file a wire trace goes to: text lines appended, its size bounded.
//
// Each Append opens the file, adds the lines and closes it again, so that the file can
// be read, moved or deleted while the program runs, and several programs can trace into
// one file. The file is opened for appending only (O_APPEND, FILE_APPEND_DATA) and the
// lines go in one write, which the system puts at the end of the file in one piece (on
// Windows under a lock that every writer takes, as Wine finds the end and writes there
// in two steps): the lines of several programs never tear or overwrite one another. When the lines
// would take the file past its limit, the file is first renamed to PATH.1 (replacing an older
// PATH.1) and a new one begun: the trace keeps at most twice the limit on disk, the
// newest lines always in PATH. Rotating takes an exclusive lock on PATH.lock, which every
// writer takes to rotate, and looks at the size of PATH again under it, so that two
// programs that find the file full at once rotate it once.
//
// Writing never fails its caller: a file that cannot be opened, written or rotated is
// skipped (the lines are lost) and tried again with the next lines. Thread-safe.
#include <cstdint>
#include <mutex>
#include <string>

namespace fiscal::trace {

class TraceFile {
 public:
  static constexpr std::uintmax_t kDefaultLimit = 8u * 1024 * 1024;

  // `path` in UTF-8.
  explicit TraceFile(std::string path, std::uintmax_t limit = kDefaultLimit);
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Appends `lines` (each ending in "\n"), rotating first when they would not fit.
  void Append(const std::string& lines) noexcept;

  const std::string& path() const { return path_; }
  // Appends that could not be written, since the file was made.
  std::uintmax_t skipped() const;

 private:
  const std::string path_;
  const std::uintmax_t limit_;
  mutable std::mutex mutex_;
  std::uintmax_t skipped_ = 0;
};

}  // namespace fiscal::trace
