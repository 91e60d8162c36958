// readFixture: the bytes of a committed test fixture.
#pragma once

#include <string>
#include <string_view>

// The whole content of tests/fixtures/<name>, byte for byte. A missing file throws
// std::runtime_error, so the test (or benchmark) that asked for it fails loudly.
std::string readFixture(std::string_view name);
