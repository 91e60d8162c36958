// The input deadline: a request that has not arrived in time gets a fixed answer and the run ends.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/expected.h"
#include "platform/io.h"

namespace platform {

// Reads a file descriptor (the host's request) within a deadline that starts with the reader.
// Should the deadline pass before finish(), `lateAnswer` (a literal: it must live as long as the
// process) is written to standard output and the process ends at once with `lateStatus` (1 when
// the answer cannot be written). Nothing the host hands down can stretch the deadline: on Linux
// each read first waits in poll() for no longer than the time left, so no signal mask or
// disposition is involved; on Windows a thread of ours waits for finish().
class DeadlineReader final : public ByteReader {
 public:
  DeadlineReader(int fd, std::chrono::milliseconds within, std::string_view lateAnswer,
                 int lateStatus);
  ~DeadlineReader() override { finish(); }
  DeadlineReader(const DeadlineReader&) = delete;
  DeadlineReader& operator=(const DeadlineReader&) = delete;

  Expected<size_t> read(char* buffer, size_t size) override;

  // Reading has ended: the deadline no longer applies. A deadline that has already passed ends
  // the process all the same.
  void finish();

 private:
  [[noreturn]] void answerLate() const;

  int fd_;
  std::string_view lateAnswer_;
  int lateStatus_;
#ifdef _WIN32
  friend unsigned long watchInputDeadline(void* reader);
  unsigned long within_ = 0;
  void* finished_ = nullptr;  // an event, set by finish()
  void* watcher_ = nullptr;   // the thread that waits for it
#else
  std::chrono::steady_clock::time_point deadline_;
#endif
};

}  // namespace platform
