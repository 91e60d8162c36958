// readFixture: the bytes of a committed test fixture; pemBody and the envelope's version member,
// shared by the tests that build keys and envelopes by hand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The whole content of tests/fixtures/<name>, byte for byte. A missing file throws
// std::runtime_error, so the test (or benchmark) that asked for it fails loudly.
std::string readFixture(std::string_view name);

// `size` bytes of PEM text (at least the certificate's): the test CA's certificate
// (tls/ca.pem), then comment lines, the last ending with a line feed.
std::string caBundleOfSize(size_t size);

// The Base64 body of PEM text: its lines other than the boundary lines, joined.
std::string pemBody(std::string_view pem);

// The version member of every request envelope the tests write by hand.
inline const std::string kVersionMember = R"("version":"dorvex.payment/v1")";
