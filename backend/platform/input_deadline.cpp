// The input deadline: poll() before every read on Linux, a waiting thread on Windows. Either way
// the late answer is written by code that takes no lock the interrupted reading may hold, and the
// process ends there.
#include "input_deadline.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace platform {

void DeadlineReader::answerLate() const {
  std::_Exit(writeAllToFd(1, lateAnswer_) ? lateStatus_ : 1);
}

#ifdef _WIN32
// Windows has no wait for a pipe's data with a limit. The thread is joined when reading ends, so
// no thread is still starting or waiting when the run ends: a process that ends while a thread
// of its own is still being set up is an error under wine.
unsigned long watchInputDeadline(void* reader) {
  auto& self = *static_cast<DeadlineReader*>(reader);
  if (WaitForSingleObject(self.finished_, self.within_) == WAIT_TIMEOUT) self.answerLate();
  return 0;
}

DeadlineReader::DeadlineReader(int fd, std::chrono::milliseconds within,
                               std::string_view lateAnswer, int lateStatus)
    : fd_(fd), lateAnswer_(lateAnswer), lateStatus_(lateStatus) {
  within_ = static_cast<DWORD>(within.count() > 0 ? within.count() : 1);
  finished_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without the event or the thread there is no deadline; the request is still read.
  if (finished_ == nullptr) return;
  watcher_ = CreateThread(nullptr, 64 * 1024, watchInputDeadline, this,
                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

Expected<size_t> DeadlineReader::read(char* buffer, size_t size) {
  return FdReader(fd_).read(buffer, size);
}

void DeadlineReader::finish() {
  // A thread whose wait has run out ends the process itself; the join waits for that too.
  if (watcher_ != nullptr) {
    SetEvent(finished_);
    WaitForSingleObject(watcher_, INFINITE);
    CloseHandle(watcher_);
    watcher_ = nullptr;
  }
  if (finished_ != nullptr) {
    CloseHandle(finished_);
    finished_ = nullptr;
  }
}
#else
DeadlineReader::DeadlineReader(int fd, std::chrono::milliseconds within,
                               std::string_view lateAnswer, int lateStatus)
    : fd_(fd),
      lateAnswer_(lateAnswer),
      lateStatus_(lateStatus),
      deadline_(std::chrono::steady_clock::now() + within) {}

Expected<size_t> DeadlineReader::read(char* buffer, size_t size) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) answerLate();
    pollfd input{.fd = fd_, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&input, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    if (ready < 0 && errno != EINTR) {
      return std::unexpected(std::string("poll: ") + std::strerror(errno));
    }
    if (ready <= 0) continue;  // interrupted, or the time is up: the loop's head decides
    // Readable, at its end, or in error: read() says which. A descriptor the host left
    // non-blocking may still have nothing to give: wait again.
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(std::string("read: ") + std::strerror(errno));
    }
  }
}

// Nothing runs in the background: once reading has ended, nothing checks the time any more.
void DeadlineReader::finish() {}
#endif

}  // namespace platform
