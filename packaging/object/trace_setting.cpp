#include "packaging/object/trace_setting.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "trace/trace_file.h"
#include "trace/win32_text.h"
#include "trace/wire_trace.h"

namespace fiscal::packaging {

namespace {

std::wstring EnvironmentValue(const std::wstring& name) {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(name.c_str(), buffer, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return L"";
  return std::wstring(buffer, n);
}

std::wstring RegistryValue(const std::wstring& key) {
  wchar_t buffer[MAX_PATH * 2];
  DWORD size = sizeof buffer;
  // RRF_RT_REG_SZ takes a REG_EXPAND_SZ value too, expanded.
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Trace", RRF_RT_REG_SZ, nullptr, buffer,
                   &size) != ERROR_SUCCESS) {
    return L"";
  }
  return std::wstring(buffer);
}

// The trace file path of `library` for this user, "" when the trace is off.
std::string TracePath(const Library& library) {
  const std::wstring name = trace::WideFromUtf8(library.version.internal_name);
  std::wstring path = EnvironmentValue(name + L"_TRACE");
  if (path.empty()) path = RegistryValue(L"Software\\" + name);
  return trace::Utf8FromWide(path);
}

// The files and writers of the process. Controls hold plain pointers to their writer,
// so writers live as long as the process: one per file, library and class.
struct Traces {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<trace::TraceFile>> files;
  std::map<std::tuple<std::string, std::string, std::string>, std::unique_ptr<trace::WireTrace>>
      writers;

  trace::WireTrace& For(const std::string& path, const std::string& library,
                        const std::string& cls) {
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<trace::TraceFile>& file = files[path];
    if (!file) file = std::make_unique<trace::TraceFile>(path);
    std::unique_ptr<trace::WireTrace>& writer = writers[{path, library, cls}];
    if (!writer) {
      writer = std::make_unique<trace::WireTrace>(
          *file, trace::TraceSource{library, cls, trace::HostProcess()});
    }
    return *writer;
  }
};

Traces& ProcessTraces() {
  static Traces* traces = new Traces;  // never destroyed: controls may outlive statics
  return *traces;
}

}  // namespace

trace::WireTrace* AttachWireTrace(const Library& library, ControlClass cls,
                                  Control& control) noexcept {
  try {
    const std::string path = TracePath(library);
    if (path.empty()) return nullptr;
    trace::WireTrace& writer =
        ProcessTraces().For(path, library.version.internal_name, library.ClassOf(cls).name);
    control.SetObserver(&writer);
    return &writer;
  } catch (...) {
    return nullptr;  // the trace stays off
  }
}

}  // namespace fiscal::packaging
