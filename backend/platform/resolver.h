// Name resolution apart from an exchange, for an operator's report: every address of a name, as
// the HTTP stack would find them (c-ares on Linux, the system's resolver on Windows).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace platform {

struct Resolution {
  std::vector<std::string> addresses;  // IPv4 and IPv6, in the resolver's order
  std::chrono::microseconds took{0};
};

// The addresses of `host` (a name; an IP literal resolves to itself), or why there are none.
Expected<Resolution> resolveHost(std::string_view host,
                                                   std::chrono::milliseconds limit);

}  // namespace platform
