// Byte streams: the runner's input and output, over file descriptors or memory.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

// A source of bytes. read() returns the count read (0 at end of input) or an error text.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual std::expected<size_t, std::string> read(char* buffer, size_t size) = 0;
};

// A sink of bytes. write() takes all of the bytes or fails with an error text.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
};

// Writes all of `bytes` to `fd`, retrying short and interrupted writes; false on failure, with
// errno telling why. Allocates nothing, so it also serves once memory has run out.
bool writeAllToFd(int fd, std::string_view bytes);

// Reads a file descriptor; never closes it.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  std::expected<size_t, std::string> read(char* buffer, size_t size) override;

 private:
  int fd_;
};

// Writes a file descriptor, retrying short writes; never closes it.
class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  std::expected<void, std::string> write(std::string_view bytes) override;

 private:
  int fd_;
};

// Reads from memory, at most `chunk` bytes per call (so tests can mimic a slow pipe).
class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string data, size_t chunk = 65536)
      : data_(std::move(data)), chunk_(chunk) {}
  std::expected<size_t, std::string> read(char* buffer, size_t size) override;
  size_t consumed() const { return pos_; }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Collects what is written.
class StringWriter final : public ByteWriter {
 public:
  std::expected<void, std::string> write(std::string_view bytes) override;
  const std::string& data() const { return data_; }
  size_t writes() const { return writes_; }

 private:
  std::string data_;
  size_t writes_ = 0;
};

}  // namespace platform
