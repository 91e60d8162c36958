// The rules of Epay notification verification that stand on their own.
#pragma once

#include <string_view>

namespace plugins {

// Constant-time comparison of a received signature with the expected one; an empty one never
// matches.
bool epaySafetyEquals(std::string_view received, std::string_view expected);

}  // namespace plugins
