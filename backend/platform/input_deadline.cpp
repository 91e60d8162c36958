// The input deadline: SIGALRM from an interval timer on Linux, a waiting thread on Windows.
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
// Windows has no timer without a thread (a timer queue starts one of its own). Ours is joined
// when the request has been read, so no thread is still starting or waiting when the run ends:
// a process that ends while a thread of its own is still being set up is an error under wine.
HANDLE deadlineThread = nullptr;
HANDLE requestRead = nullptr;
DWORD deadlineMs = 0;

DWORD WINAPI waitForRequest(LPVOID) {
  if (WaitForSingleObject(requestRead, deadlineMs) == WAIT_TIMEOUT) answerAndExit();
  return 0;
}
#else
void onDeadline(int) { answerAndExit(); }
#endif

}  // namespace

bool armInputDeadline(std::chrono::milliseconds after, std::string_view answer) {
  deadlineAnswer = answer;
  const auto ms = after.count() > 0 ? after.count() : 1;
#ifdef _WIN32
  deadlineMs = static_cast<DWORD>(ms);
  requestRead = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (requestRead == nullptr) return false;
  deadlineThread = CreateThread(nullptr, 64 * 1024, waitForRequest, nullptr,
                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return deadlineThread != nullptr;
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
  // A thread whose wait has run out ends the process itself; the join waits for that too.
  if (deadlineThread == nullptr) return;
  SetEvent(requestRead);
  WaitForSingleObject(deadlineThread, INFINITE);
  CloseHandle(deadlineThread);
  deadlineThread = nullptr;
#else
  const itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
#endif
}

}  // namespace platform
