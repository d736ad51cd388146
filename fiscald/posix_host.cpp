/*
 * Turns POSIX signals into fiscald's stop requests; the hooks that Linux has no use for do
 * nothing.
 */
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "fiscald/host.h"
#include "platform/posix_lock_file.h"
#include "platform/stop_signals.h"

namespace fiscald {

int Start(int argc, char** argv, const Serve& serve) {
  return serve(argc, argv);
}

void CatchStopRequests() {
  fiscal::BlockStopSignals();
}

std::string AwaitStop() {
  return fiscal::AwaitStopSignal() == SIGINT ? "SIGINT" : "SIGTERM";
}

void StopSelf() {
  // Sent to the process, not to the calling thread, so the thread waiting in AwaitStop can receive
  // it.
  kill(getpid(), SIGTERM);
}

std::function<void(const std::string& line)> LogSink() {
  return {};
}

void SetPortLockNotice(void (*notice)(const std::string& message)) {
  fiscal::LockFile::SetNotice(notice);
}

void HoldInstance(const fiscal::service::ServiceConfig&) {}

// systemd is told by fiscald's main (service/systemd_notify.h).
void Serving() {}
void Stopping() {}

void KillNow() {
  std::raise(SIGKILL);
  // 137 is 128 + 9, a shell's exit status for SIGKILL.
  _exit(137);
}

}  // namespace fiscald
