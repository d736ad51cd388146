#include "platform/owed_file.h"

namespace fiscal {

std::optional<OwedRecord> OwedFile::Read() noexcept {
  if (!is_open()) return std::nullopt;
  try {
    char buffer[kMaxRecordSize + 1];  // one more: a larger file is no record
    const std::size_t got = ReadStart(buffer, sizeof buffer);
    if (got < sizeof buffer) size_ = got;  // all of it
    std::optional<OwedRecord> record = ParseOwedRecord(std::string(buffer, got), line_);
    return record ? *record : OwedRecord{};
  } catch (...) {
    return OwedRecord{};
  }
}

void OwedFile::Write(const OwedRecord& record) noexcept {
  if (!is_open() || !writable_) return;
  try {
    const std::string text = FormatOwedRecord(record, line_);
    // A write that fails leaves the file torn: read as no record, replaced by the next.
    if (text.size() <= kMaxRecordSize && Replace(text)) size_ = text.size();
  } catch (...) {
    // Out of memory: the record is not kept this time.
  }
}

}  // namespace fiscal
