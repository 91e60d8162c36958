// The input deadline: SIGALRM from an interval timer on Linux, a timer-queue timer on Windows.
// Either way the answer is written where the timer runs out, with nothing that allocates or
// takes a lock the interrupted code may hold, and the process ends there.
#include "input_deadline.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/time.h>
#endif

#include "io.h"

namespace platform {
namespace {

std::string_view deadlineAnswer;

[[noreturn]] void answerAndExit() { std::_Exit(writeAllToFd(1, deadlineAnswer) ? 0 : 1); }

#ifdef _WIN32
HANDLE deadlineTimer = nullptr;

VOID CALLBACK onDeadline(PVOID, BOOLEAN) { answerAndExit(); }
#else
void onDeadline(int) { answerAndExit(); }
#endif

}  // namespace

bool armInputDeadline(std::chrono::milliseconds after, std::string_view answer) {
  deadlineAnswer = answer;
  const auto ms = after.count() > 0 ? after.count() : 1;
#ifdef _WIN32
  return CreateTimerQueueTimer(&deadlineTimer, nullptr, onDeadline, nullptr,
                               static_cast<DWORD>(ms), 0, WT_EXECUTEONLYONCE) != 0;
#else
  struct sigaction action = {};
  action.sa_handler = onDeadline;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGALRM, &action, nullptr) != 0) return false;
  itimerval timer = {};
  timer.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
  return setitimer(ITIMER_REAL, &timer, nullptr) == 0;
#endif
}

void disarmInputDeadline() {
#ifdef _WIN32
  // Waits for a callback that has begun, which ends the process itself.
  if (deadlineTimer != nullptr) DeleteTimerQueueTimer(nullptr, deadlineTimer, INVALID_HANDLE_VALUE);
  deadlineTimer = nullptr;
#else
  const itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
#endif
}

}  // namespace platform
