// Stopping the local servers of the sandbox tools on SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <signal.h>

namespace sandbox {

// Blocks the stop signals in the calling thread and so in every thread it starts afterwards,
// and ignores SIGPIPE. Call it first in main, before any thread starts.
inline sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return stopSignals;
}

// Returns once one of the blocked stop signals arrives.
inline void awaitStopSignal(const sigset_t& stopSignals) {
  int received = 0;
  sigwait(&stopSignals, &received);
}

}  // namespace sandbox
