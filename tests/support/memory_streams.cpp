// In-memory byte streams.
#include "support/memory_streams.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

// Serves reads from one string and gathers writes in another; a read returns 0 once pos_ has
// reached the end of the data.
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

}  // namespace testsupport
