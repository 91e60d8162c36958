// Stopping the local servers of the sandbox tools on SIGINT, SIGTERM or SIGHUP, or on Windows on
// Ctrl+C, Ctrl+Break or the console closing.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace sandbox {

#ifdef _WIN32

// Windows has no signals to block: its console events arrive on a thread of their own.
struct StopSignals {};

inline HANDLE stopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Has the console's stop events set the stop event. Call it first in main.
inline StopSignals blockStopSignals() {
  stopEvent();
  SetConsoleCtrlHandler(
      [](DWORD) -> BOOL {
        SetEvent(stopEvent());
        return TRUE;
      },
      TRUE);
  return {};
}

// Returns once a stop event has come.
inline void awaitStopSignal(const StopSignals&) { WaitForSingleObject(stopEvent(), INFINITE); }

#else

using StopSignals = sigset_t;

// Blocks the stop signals in the calling thread and so in every thread it starts afterwards,
// and ignores SIGPIPE. Call it first in main, before any thread starts.
inline StopSignals blockStopSignals() {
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
inline void awaitStopSignal(const StopSignals& stopSignals) {
  int received = 0;
  sigwait(&stopSignals, &received);
}

#endif

}  // namespace sandbox
