/*
 * Turns SIGTERM and SIGINT into a value that one thread waits for; BlockStopSignals must run
 * before other threads start, since they inherit its signal mask.
 */
#include <pthread.h>
#include <signal.h>

#include "platform/stop_signals.h"

namespace fiscal {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockStopSignals() {
  signal(SIGPIPE, SIG_IGN);
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int AwaitStopSignal() {
  const sigset_t set = StopSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace fiscal
