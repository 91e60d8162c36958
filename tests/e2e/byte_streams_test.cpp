// End-to-end tests that standard input reaches the envelope reader untranslated (no CR LF conversion).
#include <gtest/gtest.h>

#include "payment-plugins/rpc_runner.h"
#include "support/process.h"

namespace {

using testsupport::runPlugin;

const std::string kEnvelope = R"({"version":"dorvex.payment/v1","operation":"nope"})";
const std::string kUnknown =
    R"({"ok":false,"code":"provider_error","message":"unknown payment operation \"nope\""})" "\n";
const std::string kInvalid =
    R"({"ok":false,"code":"invalid_request","message":"请求不是有效 JSON"})" "\n";

// The envelope with CR LF pairs (and one space when the count is odd) put after its "{" so
// that it is `size` bytes long.
std::string paddedWithCrLf(size_t size) {
  std::string padding;
  size_t fill = size - kEnvelope.size();
  if (fill % 2 == 1) padding += ' ';
  while (padding.size() < fill) padding += "\r\n";
  std::string text = kEnvelope;
  text.insert(1, padding);
  return text;
}

struct LimitCase {
  std::string name;
  size_t size;
  std::string expected;
};

class CrLfCountsTowardTheLimit : public ::testing::TestWithParam<LimitCase> {};

// A CR dropped on the way in would let an envelope past the limit through.
TEST_P(CrLfCountsTowardTheLimit, AsTwoBytes) {
  auto run = runPlugin(paddedWithCrLf(GetParam().size));
  EXPECT_EQ(run.out, GetParam().expected);
  EXPECT_EQ(run.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ByteStreams, CrLfCountsTowardTheLimit,
    ::testing::Values(LimitCase{"AtTheLimit", plugins::kMaxEnvelopeBytes, kUnknown},
                      LimitCase{"OneByteOver", plugins::kMaxEnvelopeBytes + 1, kInvalid},
                      LimitCase{"ManyBytesOver", plugins::kMaxEnvelopeBytes + 4096, kInvalid}),
    [](const auto& info) { return info.param.name; });

}  // namespace
