#pragma once
// The system's side of fiscald: how it is started, how it is told to stop and how it
// tells whoever started it how it goes. fiscald/posix_host.cpp is the Linux side
// (signals; systemd is told by service/systemd_notify.h), fiscald/win32_host.cpp the
// Windows side (Ctrl+C in a console, the service control manager as a Windows service,
// and the commands that install and remove that service); the build takes the system's.
#include <functional>
#include <string>

#include "service/config.h"

namespace fiscald {

// fiscald's own work: serving, from its command line.
using Serve = std::function<int(int argc, char** argv)>;

// Runs fiscald as this system starts it: on Linux `serve` at once; on Windows also
// `install` and `uninstall`, and the start by the service control manager, which runs
// `serve` as the service's main.
int Start(int argc, char** argv, const Serve& serve);

// Before any thread starts: the stop requests go to AwaitStop from now on.
void CatchStopRequests();
// Blocks until fiscald is asked to stop; what asked, in a log line's words ("SIGTERM",
// "SIGINT", "Ctrl+C", "a stop from the service control manager").
std::string AwaitStop();
// Ends AwaitStop from inside (the HTTP server stopped by itself).
void StopSelf();

// Where fiscald's log goes: empty for standard error; as a Windows service the file
// %ProgramData%\fiscald\logs\fiscald.log.
std::function<void(const std::string& line)> LogSink();

// Where the port layer reports the stale lock files it took over (Linux's UUCP lock
// files, platform/posix_lock_file.h; Windows has none).
void SetPortLockNotice(void (*notice)(const std::string& message));

// Claims the journal and the printers' ports for this process, for its life, before the
// service opens them: throws std::runtime_error when another fiscald holds one. On
// Windows named mutexes (service/win32_instance_mutex.h); on Linux nothing here.
void HoldInstance(const fiscal::service::ServiceConfig& config);

// What the supervisor is told: fiscald listens and serves; it is on its way out.
void Serving();
void Stopping();

// Ends the process at once, as a power cut would (the tests' kill points).
[[noreturn]] void KillNow();

}  // namespace fiscald
