#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "fiscald/host.h"
#include "platform/posix_lock_file.h"

namespace fiscald {

int Start(int argc, char** argv, const Serve& serve) {
  return serve(argc, argv);
}

void CatchStopRequests() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

std::string AwaitStop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig == SIGINT ? "SIGINT" : "SIGTERM";
}

void StopSelf() {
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
  _exit(137);
}

}  // namespace fiscald
