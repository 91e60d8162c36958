// Helpers of the fuzz targets: the input as text, and a property check that stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace fuzz {

inline std::string_view textOf(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// A failed property is a finding: libFuzzer saves the input that broke it.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

// The error text is one of the fixed messages the function under test may give.
inline void requireOneOf(std::string_view text, std::initializer_list<std::string_view> messages,
                         const char* property) {
  bool known = false;
  for (std::string_view message : messages) known = known || text == message;
  require(known, property);
}

}  // namespace fuzz
