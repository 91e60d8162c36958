// File-descriptor byte streams.
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32
// The C runtime's descriptor calls; the process puts its standard streams in binary mode, so
// bytes pass untranslated. They count in unsigned int, so one call moves at most 1 GiB.
constexpr size_t kMaxCall = size_t{1} << 30;
int readFd(int fd, char* buffer, size_t size) {
  return ::_read(fd, buffer, static_cast<unsigned>(std::min(size, kMaxCall)));
}
int writeFd(int fd, const char* bytes, size_t size) {
  return ::_write(fd, bytes, static_cast<unsigned>(std::min(size, kMaxCall)));
}
#else
ssize_t readFd(int fd, char* buffer, size_t size) { return ::read(fd, buffer, size); }
ssize_t writeFd(int fd, const char* bytes, size_t size) { return ::write(fd, bytes, size); }
#endif

}  // namespace

Expected<size_t> FdReader::read(char* buffer, size_t size) {
  for (;;) {
    auto n = readFd(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(std::string("read: ") + std::strerror(errno));
  }
}

bool writeAllToFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = writeFd(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Expected<> FdWriter::write(std::string_view bytes) {
  if (!writeAllToFd(fd_, bytes)) {
    return std::unexpected(std::string("write: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace platform
