// File-descriptor and in-memory byte streams.
#include "io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

std::expected<size_t, std::string> FdReader::read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(std::string("read: ") + std::strerror(errno));
  }
}

std::expected<void, std::string> FdWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("write: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<size_t, std::string> StringReader::read(char* buffer, size_t size) {
  size_t n = std::min({size, chunk_, data_.size() - pos_});
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::expected<void, std::string> StringWriter::write(std::string_view bytes) {
  data_.append(bytes);
  ++writes_;
  return {};
}

}  // namespace platform
