#include "service/win32_instance_mutex.h"

#include <cwctype>
#include <stdexcept>

#include "service/port_device.h"

namespace fiscal::service {

namespace {

// A name's text: a backslash is the namespace's separator, so the path's become '/';
// case does not tell two paths of Windows apart.
std::wstring NamePart(const std::wstring& text) {
  std::wstring part;
  for (wchar_t c : text) part += c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
  return part;
}

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace

InstanceMutexes::~InstanceMutexes() {
  for (HANDLE h : held_) CloseHandle(h);
}

std::wstring InstanceMutexes::JournalName(const std::string& path) {
  wchar_t full[MAX_PATH];
  const std::wstring wide = Wide(path);
  const DWORD n = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
  const std::wstring whole = n > 0 && n < MAX_PATH ? std::wstring(full, n) : wide;
  return L"Global\\fiscald.journal." + NamePart(whole);
}

std::wstring InstanceMutexes::PortName(const std::string& port) {
  const PortDevice device = FindPortDevice(port);
  return L"Global\\fiscald.port." + NamePart(Wide(device.identity));
}

void InstanceMutexes::TakeOne(const std::wstring& name, const std::string& what) {
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (h == nullptr || error == ERROR_ALREADY_EXISTS) {
    if (h != nullptr) CloseHandle(h);
    for (HANDLE held : held_) CloseHandle(held);
    held_.clear();
    throw std::runtime_error(what + " is another fiscald's: one fiscald serves it at a time");
  }
  held_.push_back(h);
}

void InstanceMutexes::Take(const ServiceConfig& config) {
  TakeOne(JournalName(config.journal_path), "the journal " + config.journal_path);
  for (const PrinterConfig& p : config.printers) {
    TakeOne(PortName(p.port), "printer \"" + p.id + "\"'s port " + p.port);
  }
}

}  // namespace fiscal::service
