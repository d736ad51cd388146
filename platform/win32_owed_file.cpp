/*
 * Keeps a port's record in one file under the machine-wide data folder, through a handle that
 * stays open between calls. Open builds the path, makes the folder if it is missing and accepts
 * only a plain disk file; ReadStart and Replace then work on that handle from offset 0, so they
 * need a successful Open first. A failure leaves the file closed or comes back as 0 or false.
 */
#include <windows.h>

#include "platform/owed_file.h"

namespace fiscal {

namespace {

constexpr wchar_t kFolder[] = L"FiscalControlPort";

// The machine's folder for the data of every user: %ProgramData% (%ALLUSERSPROFILE% on
// systems that name it so); "" when neither is set.
std::wstring MachineFolder() {
  for (const wchar_t* name : {L"ProgramData", L"ALLUSERSPROFILE"}) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, with no usable text in the buffer, so the
    // next name is tried.
    if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n);
  }
  return L"";
}

HANDLE Handle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

int64_t ThisProcess() {
  return static_cast<int64_t>(GetCurrentProcessId());
}

std::wstring OwedFile::PathFor(const std::string& name) {
  const std::wstring machine = MachineFolder();
  if (machine.empty() || name.empty()) return L"";
  return machine + L"\\" + kFolder + L"\\" + std::wstring(name.begin(), name.end()) + L".owed";
}

bool OwedFile::StillNamed() const noexcept {
  return true;  // opened without FILE_SHARE_DELETE: nobody takes its name away
}

void OwedFile::Open(const std::string& name) noexcept {
  // A failed open leaves no handle, so the next call with the same name tries again.
  if (is_open() && name == lock_) return;
  Close();
  try {
    const std::wstring path = PathFor(name);
    if (path.empty()) return;
    line_ = name;
    lock_ = name;
    writable_ = true;
    // Opens a link itself rather than its target, so that the attribute check below can see and
    // reject it.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    const auto open = [&] {
      return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, flags, nullptr);
    };
    HANDLE handle = open();
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
      // The first record of the machine: its folder first.
      CreateDirectoryW(path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
      handle = open();
    }
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      writable_ = false;
      handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    // A second hard link is refused too: a write here would also change the file under its other
    // name.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
      CloseHandle(handle);
      return;
    }
    handle_ = reinterpret_cast<intptr_t>(handle);
    // The low half alone would make a file of 4 GB plus 10 bytes look like 10 bytes.
    size_ = info.nFileSizeHigh != 0 ? kMaxRecordSize + 1 : info.nFileSizeLow;
  } catch (...) {
    Close();
  }
}

void OwedFile::Close() noexcept {
  if (is_open()) CloseHandle(Handle(handle_));
  handle_ = -1;
  writable_ = false;
  lock_.clear();
}

std::size_t OwedFile::ReadStart(char* buffer, std::size_t size) noexcept {
  OVERLAPPED at{};  // from the start of the file
  DWORD got = 0;
  // An empty file also ends here: a read at end of file with an OVERLAPPED offset fails.
  if (!ReadFile(Handle(handle_), buffer, static_cast<DWORD>(size), &got, &at)) return 0;
  return got;
}

bool OwedFile::Replace(const std::string& text) noexcept {
  OVERLAPPED at{};  // from the start of the file
  DWORD written = 0;
  const auto size = static_cast<DWORD>(text.size());
  if (!WriteFile(Handle(handle_), text.data(), size, &written, &at) || written != size)
    return false;
  // Only a shorter text leaves an old tail: 40 bytes over 60 leave 20 to cut off.
  if (text.size() >= size_) return true;
  LARGE_INTEGER end{};
  end.QuadPart = size;
  return SetFilePointerEx(Handle(handle_), end, nullptr, FILE_BEGIN) &&
         SetEndOfFile(Handle(handle_));
}

}  // namespace fiscal
