// Byte streams over memory, for tests, benchmarks and fuzz targets of what reads and writes them.
#pragma once

#include <cstddef>
#include <string>

#include "platform/io.h"

namespace testsupport {

// Reads from memory, at most `chunk` bytes per call (so tests can mimic a slow pipe).
class StringReader final : public platform::ByteReader {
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
class StringWriter final : public platform::ByteWriter {
 public:
  std::expected<void, std::string> write(std::string_view bytes) override;
  const std::string& data() const { return data_; }
  size_t writes() const { return writes_; }

 private:
  std::string data_;
  size_t writes_ = 0;
};

}  // namespace testsupport
