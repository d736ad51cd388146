// fiscald on Windows: in a console until Ctrl+C, or as the Windows service "fiscald".
//
//   fiscald install [--config FILE]   registers the service (automatic start, its own
//                                     virtual account NT SERVICE\fiscald, restarted on
//                                     failure), its configuration FILE (by default
//                                     %ProgramData%\fiscald\fiscald.json, copied from
//                                     fiscald.sample.json beside fiscald.exe when it is
//                                     not there); makes %ProgramData%\fiscald\ and its
//                                     logs\ folder. On a service registered before (by
//                                     the installer's service tables, or an earlier
//                                     install) it sets the same again
//   fiscald uninstall                 stops the service and removes it; the journal,
//                                     the configuration and the log stay
//   fiscald --service --config FILE   what the service control manager runs
//
// The folder %ProgramData%\fiscald\ (journal, configuration) is the service's and the
// administrators' only: SYSTEM and Administrators have it all, the service may read and
// write there, nobody else may read it (the configuration may name a token); the
// configuration file itself the service may only read.
//
// As a service, fiscald's log (standard error) goes to the file
// %ProgramData%\fiscald\logs\fiscald.log, renamed to fiscald.log.1 (replacing an older one) once it
// reaches 8 MB. A stop from the service control manager (sc stop, net stop, the Services console,
// the system's shutdown) is SIGTERM's on Linux: the service takes no more requests, the jobs in
// hand finish and a job waiting for the printer is left in doubt.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fiscald/host.h"
#include "service/win32_instance_mutex.h"

namespace fiscald {

namespace {

const wchar_t kServiceName[] = L"fiscald";
const wchar_t kDisplayName[] = L"Fiscal receipt service";
const wchar_t kDescription[] =
    L"Prints whole receipts on the fiscal printers over HTTP, each Idempotency-Key once "
    L"(fiscald).";
const wchar_t kServiceAccount[] = L"NT SERVICE\\fiscald";
// The log is renamed to .1 at this size.
constexpr long long kLogLimit = 8LL * 1024 * 1024;
// What the service control manager is told a stop may take: the jobs in hand finish
// first, each exchange up to its time-out.
constexpr DWORD kStopWaitHint = 60 * 1000;

// The command line's text is the system's code page (main's argv), and so is the
// console's.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return L"";
  const int n =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return "";
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                      nullptr, nullptr);
  return narrow;
}

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = text != nullptr ? text : L"";
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L'.' || message.back() == L' '))
    message.pop_back();
  return Narrow(message) + " (error " + std::to_string(error) + ")";
}

// %ProgramData%\fiscald, by the system's known folder (a service's environment may
// name another ProgramData).
std::wstring DataFolder() {
  wchar_t* data = nullptr;
  std::wstring base = L"C:\\ProgramData";
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data) == S_OK) base = data;
  CoTaskMemFree(data);
  return base + L"\\fiscald";
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  return n > 0 && n < MAX_PATH ? std::wstring(full, n) : path;
}

// ---- Stop requests ----

HANDLE stop_event = nullptr;
std::mutex stop_mutex;  // guards stop_reason
std::string stop_reason;

void AskStop(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(stop_mutex);
    if (stop_reason.empty()) stop_reason = reason;
  }
  SetEvent(stop_event);
}

BOOL WINAPI ConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      AskStop("Ctrl+C");
      return TRUE;
    case CTRL_BREAK_EVENT:
      AskStop("Ctrl+Break");
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      AskStop("the console's closing");
      return TRUE;
    default:
      return FALSE;
  }
}

// ---- The service control manager ----

bool as_service = false;
SERVICE_STATUS_HANDLE status_handle = nullptr;
std::mutex status_mutex;  // guards status
SERVICE_STATUS status{};

void Report(DWORD state, DWORD exit_code = NO_ERROR, DWORD wait_hint = 0) {
  if (status_handle == nullptr) return;
  std::lock_guard<std::mutex> lock(status_mutex);
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = exit_code;
  status.dwWaitHint = wait_hint;
  status.dwCheckPoint =
      state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : status.dwCheckPoint + 1;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI ServiceControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING, NO_ERROR, kStopWaitHint);
      AskStop(control == SERVICE_CONTROL_STOP ? "a stop from the service control manager"
                                              : "the system's shutdown");
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// ---- The service's log: a file that is renamed at its limit ----

class LogFile {
 public:
  explicit LogFile(std::wstring path) : path_(std::move(path)) {}

  // One line, opened and closed again (an administrator may move or delete the file at
  // any time); a line that cannot be written is skipped.
  void Append(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string text = line + "\n";
    HANDLE file = Open();
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER length{};
    GetFileSizeEx(file, &length);
    if (length.QuadPart > 0 && length.QuadPart + static_cast<long long>(text.size()) > kLogLimit) {
      CloseHandle(file);
      MoveFileExW(path_.c_str(), (path_ + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
      file = Open();
      if (file == INVALID_HANDLE_VALUE) return;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }

 private:
  HANDLE Open() const {
    return CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  std::mutex mutex_;  // one line at a time
  std::wstring path_;
};

std::unique_ptr<LogFile> service_log;

// ---- The service's main ----

Serve service_serve;
std::vector<std::string> service_arguments;
int service_exit = 0;

void WINAPI ServiceMain(DWORD, wchar_t**) {
  status_handle = RegisterServiceCtrlHandlerExW(kServiceName, ServiceControl, nullptr);
  if (status_handle == nullptr) return;
  Report(SERVICE_START_PENDING, NO_ERROR, 30 * 1000);
  const std::wstring folder = DataFolder();
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"\\logs").c_str(), nullptr);
  service_log = std::make_unique<LogFile>(folder + L"\\logs\\fiscald.log");
  std::vector<char*> argv;
  for (std::string& a : service_arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  service_exit = service_serve(static_cast<int>(argv.size() - 1), argv.data());
  Report(SERVICE_STOPPED, static_cast<DWORD>(service_exit));
}

// ---- install and uninstall ----

// A service handle closed with its scope.
struct Handle {
  SC_HANDLE h = nullptr;
  explicit Handle(SC_HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != nullptr) CloseServiceHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

int Refused(const std::string& what, DWORD error) {
  std::cerr << "fiscald: " << what << ": " << SystemMessage(error) << "\n";
  return 1;
}

// The SID string of `account` ("" when the system does not know it).
std::wstring AccountSid(const wchar_t* account) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  wchar_t domain[256];
  DWORD domain_size = 256;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, account, sid, &sid_size, domain, &domain_size, &use)) return L"";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// Sets the access list `sddl` on `path`, none inherited from above.
DWORD Protect(const std::wstring& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return GetLastError();
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD error =
      SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return error;
}

int Install(const std::vector<std::string>& args) {
  std::wstring config = DataFolder() + L"\\fiscald.json";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) {
      config = FullPath(Wide(args[++i]));
    } else {
      std::cerr << "usage: fiscald install [--config FILE]\n";
      return 2;
    }
  }
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return Refused("cannot name fiscald.exe", GetLastError());
  const std::wstring folder = DataFolder();
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"\\logs").c_str(), nullptr);
  if (GetFileAttributesW(config.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // A first install: the sample, for the technician to give the printer's port.
    std::wstring sample(program, length);
    sample = sample.substr(0, sample.find_last_of(L'\\') + 1) + L"fiscald.sample.json";
    if (!CopyFileW(sample.c_str(), config.c_str(), TRUE)) {
      return Refused("no configuration at " + Narrow(config) + " and no sample to copy there",
                     GetLastError());
    }
    std::cout << "wrote the sample configuration to " << Narrow(config)
              << ": give it the printer's port\n";
  }
  const std::wstring command =
      L"\"" + std::wstring(program, length) + L"\" --service --config \"" + config + L"\"";

  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.h == nullptr)
    return Refused("cannot reach the service control manager", GetLastError());
  // Its own virtual account; where the system has none (older systems), LocalService.
  const wchar_t* account = kServiceAccount;
  Handle service(CreateServiceW(manager.h, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                command.c_str(), nullptr, nullptr, nullptr, account, nullptr));
  if (service.h == nullptr && GetLastError() == ERROR_INVALID_SERVICE_ACCOUNT) {
    account = L"NT AUTHORITY\\LocalService";
    service.h = CreateServiceW(manager.h, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                               command.c_str(), nullptr, nullptr, nullptr, account, nullptr);
  }
  if (service.h == nullptr) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_EXISTS) return Refused("cannot register the service", error);
    // Installed before (an upgrade): the same service, told its program and configuration.
    service.h = OpenServiceW(manager.h, kServiceName, SERVICE_ALL_ACCESS);
    if (service.h == nullptr) return Refused("cannot open the service", GetLastError());
    if (!ChangeServiceConfigW(service.h, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                              command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              kDisplayName)) {
      return Refused("cannot change the service", GetLastError());
    }
  }
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
  ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &description);
  // Restarted 5 s after a failure, twice more, the count starting afresh after a day.
  SC_ACTION actions[3] = {
      {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return Refused("cannot set the service's restart on failure", GetLastError());
  }
  // A failure is also an exit with a code other than 0 (the HTTP server stopped by itself).
  SERVICE_FAILURE_ACTIONS_FLAG on_exit{TRUE};
  ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_exit);

  // The folders, the service's and the administrators' only.
  std::wstring sid = AccountSid(account);
  if (sid.empty()) sid = L"LS";  // the system knows no such account: LocalService's
  const DWORD folder_error =
      Protect(folder, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;" + sid + L")");
  const DWORD config_error = Protect(config, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;" + sid + L")");
  std::cout << "installed the service fiscald (" << Narrow(account) << "), configuration "
            << Narrow(config) << "\n";
  if (folder_error != ERROR_SUCCESS) {
    std::cerr << "fiscald: warning: cannot restrict " << Narrow(folder) << ": "
              << SystemMessage(folder_error) << "\n";
  }
  if (config_error != ERROR_SUCCESS) {
    std::cerr << "fiscald: warning: cannot restrict " << Narrow(config) << ": "
              << SystemMessage(config_error) << "\n";
  }
  return 0;
}

int Uninstall() {
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.h == nullptr)
    return Refused("cannot reach the service control manager", GetLastError());
  Handle service(
      OpenServiceW(manager.h, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.h == nullptr) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
      std::cout << "the service fiscald is not installed\n";
      return 0;
    }
    return Refused("cannot open the service", error);
  }
  SERVICE_STATUS now{};
  if (ControlService(service.h, SERVICE_CONTROL_STOP, &now)) {
    // The jobs in hand finish first: the service says when it has stopped.
    const ULONGLONG until = GetTickCount64() + kStopWaitHint * 2;
    while (QueryServiceStatus(service.h, &now) && now.dwCurrentState != SERVICE_STOPPED &&
           GetTickCount64() < until) {
      Sleep(200);
    }
  }
  if (!DeleteService(service.h) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return Refused("cannot remove the service", GetLastError());
  }
  std::cout << "removed the service fiscald; the journal and configuration in "
            << Narrow(DataFolder()) << " stay\n";
  return 0;
}

}  // namespace

int Start(int argc, char** argv, const Serve& serve) {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Lines end in LF as on Linux, in the console as in the log file.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "install") return Install({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "uninstall") return Uninstall();
  if (!args.empty() && args[0] == "--service") {
    as_service = true;
    service_serve = serve;
    service_arguments = {argv[0]};
    service_arguments.insert(service_arguments.end(), args.begin() + 1, args.end());
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), ServiceMain},
                                    {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
      return Refused("--service is the service control manager's: it runs fiscald so",
                     GetLastError());
    }
    return service_exit;
  }
  return serve(argc, argv);
}

void CatchStopRequests() {
  if (!as_service) SetConsoleCtrlHandler(ConsoleControl, TRUE);
}

std::string AwaitStop() {
  WaitForSingleObject(stop_event, INFINITE);
  std::lock_guard<std::mutex> lock(stop_mutex);
  return stop_reason;
}

void StopSelf() {
  AskStop("the HTTP server's own stop");
}

void SetPortLockNotice(void (*)(const std::string&)) {}

void HoldInstance(const fiscal::service::ServiceConfig& config) {
  static fiscal::service::InstanceMutexes held;
  held.Take(config);
}

std::function<void(const std::string& line)> LogSink() {
  if (!service_log) return {};
  return [](const std::string& line) { service_log->Append(line); };
}

void Serving() {
  Report(SERVICE_RUNNING);
}

void Stopping() {
  Report(SERVICE_STOP_PENDING, NO_ERROR, kStopWaitHint);
}

void KillNow() {
  TerminateProcess(GetCurrentProcess(), 137);
  ExitProcess(137);
}

}  // namespace fiscald
