// Byte streams: the runner's input and output, over file descriptors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace platform {

// A source of bytes. read() returns the count read (0 at end of input) or an error text.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual Expected<size_t> read(char* buffer, size_t size) = 0;
};

// A sink of bytes. write() takes all of the bytes or fails with an error text.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Expected<> write(std::string_view bytes) = 0;
};

// Writes all of `bytes` to `fd`, retrying short and interrupted writes; false on failure, with
// errno telling why. Allocates nothing, so it also serves once memory has run out.
bool writeAllToFd(int fd, std::string_view bytes);

// Reads a file descriptor; never closes it.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Expected<size_t> read(char* buffer, size_t size) override;

 private:
  int fd_;
};

// Writes a file descriptor, retrying short writes; never closes it.
class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Expected<> write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace platform
