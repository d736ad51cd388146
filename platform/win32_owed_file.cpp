#include "platform/win32_owed_file.h"

namespace fiscal {

namespace {

// The machine's folder for the data of every user: %ProgramData% (%ALLUSERSPROFILE% on
// systems that name it so); "" when neither is set.
std::wstring MachineFolder() {
  for (const wchar_t* name : {L"ProgramData", L"ALLUSERSPROFILE"}) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n);
  }
  return L"";
}

constexpr wchar_t kFolder[] = L"FiscalControlPort";

}  // namespace

int64_t ThisProcess() {
  return static_cast<int64_t>(GetCurrentProcessId());
}

std::wstring OwedFile::PathFor(const std::string& name) {
  const std::wstring machine = MachineFolder();
  if (machine.empty() || name.empty()) return L"";
  return machine + L"\\" + kFolder + L"\\" + std::wstring(name.begin(), name.end()) + L".owed";
}

void OwedFile::Open(const std::string& name) noexcept {
  Close();
  try {
    const std::wstring path = PathFor(name);
    if (path.empty()) return;
    CreateDirectoryW(path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
    line_ = name;
    writable_ = true;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      writable_ = false;
      handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
      CloseHandle(handle);
      return;
    }
    handle_ = handle;
  } catch (...) {
    Close();
  }
}

void OwedFile::Close() noexcept {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  writable_ = false;
}

std::optional<OwedRecord> OwedFile::Read() noexcept {
  if (handle_ == INVALID_HANDLE_VALUE) return std::nullopt;
  try {
    char buffer[kMaxRecordSize + 1];
    OVERLAPPED at{};  // from the start of the file
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, sizeof buffer, &got, &at)) got = 0;
    std::optional<OwedRecord> record = ParseOwedRecord(std::string(buffer, got), line_);
    return record ? *record : OwedRecord{};
  } catch (...) {
    return OwedRecord{};
  }
}

void OwedFile::Write(const OwedRecord& record) noexcept {
  if (handle_ == INVALID_HANDLE_VALUE || !writable_) return;
  try {
    const std::string text = FormatOwedRecord(record, line_);
    if (text.size() > kMaxRecordSize) return;
    OVERLAPPED at{};  // from the start of the file
    DWORD written = 0;
    const auto size = static_cast<DWORD>(text.size());
    if (!WriteFile(handle_, text.data(), size, &written, &at) || written != size) return;
    LARGE_INTEGER end{};
    end.QuadPart = size;
    if (SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN)) SetEndOfFile(handle_);
  } catch (...) {
    // Out of memory: the record is not kept this time.
  }
}

}  // namespace fiscal
