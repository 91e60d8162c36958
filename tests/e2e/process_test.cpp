// End-to-end tests of the executable's envelope handling, over real pipes.
#include <gtest/gtest.h>

#include <random>

#include "payment-plugins/rpc_runner.h"
#include "support/process.h"

namespace {

using testsupport::PluginRunOptions;
using testsupport::runPlugin;

const std::string kInvalid =
    R"({"ok":false,"code":"invalid_request","message":"请求不是有效 JSON"})" "\n";
const std::string kVersion =
    R"({"ok":false,"code":"unsupported_version","message":"不支持的支付插件协议版本"})" "\n";
const std::string kV = R"("version":"dorvex.payment/v1")";

struct EnvelopeCase {
  std::string name;
  std::string input;
  std::string expected;
};

class Envelopes : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelopes, AnswerOnceWithExitZeroAndNothingOnStandardError) {
  auto run = runPlugin(GetParam().input);
  EXPECT_EQ(run.out, GetParam().expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Process, Envelopes,
    ::testing::Values(
        EnvelopeCase{"Empty", "", kInvalid},
        EnvelopeCase{"WhiteSpaceOnly", " \r\n\t", kInvalid},
        EnvelopeCase{"ByteOrderMark", "\xEF\xBB\xBF{" + kV + "}", kInvalid},
        EnvelopeCase{"Null", "null", kVersion},
        EnvelopeCase{"Array", "[{" + kV + "}]", kInvalid},
        EnvelopeCase{"String", R"("dorvex.payment/v1")", kInvalid},
        EnvelopeCase{"VersionNumber", R"({"version":1})", kInvalid},
        EnvelopeCase{"ConfigNumber", "{" + kV + R"(,"config":{"version":1}})", kInvalid},
        EnvelopeCase{"VersionWithSpace", R"({"version":"dorvex.payment/v1 "})", kVersion},
        EnvelopeCase{"UnknownOperation", "{" + kV + R"(,"operation":"refund"})",
                     R"({"ok":false,"code":"provider_error","message":"unknown payment operation \"refund\""})"
                     "\n"},
        EnvelopeCase{"WronglyCasedOperation", "{" + kV + R"(,"operation":"Create_Order"})",
                     R"({"ok":false,"code":"provider_error","message":"unknown payment operation \"Create_Order\""})"
                     "\n"},
        EnvelopeCase{"TradeBillRefused",
                     "{" + kV + R"(,"operation":"download_trade_bill","billDate":"2024-02-30"})",
                     R"({"ok":false,"code":"provider_error","message":"billDate \"2024-02-30\" is not a valid YYYY-MM-DD date"})"
                     "\n"}),
    [](const auto& info) { return info.param.name; });

TEST(Process, CreateOrderRequestAbsentIsAReadFailure) {
  auto run = runPlugin("{" + kV + R"(,"operation":"create_order","config":{}})");
  EXPECT_EQ(run.out,
            R"({"ok":false,"code":"provider_error","message":"unexpected end of JSON input"})"
            "\n");
}

TEST(Process, AnObjectEndingInsideTheLimitIsServedEvenWhenInputGoesOn) {
  std::string envelope = "{" + kV + R"(,"operation":"nope"})";
  std::string padded = envelope;
  padded.insert(1, plugins::kMaxEnvelopeBytes - envelope.size(), ' ');
  auto served = runPlugin(padded + std::string(1 << 20, 'x'));
  EXPECT_NE(served.out.find("unknown payment operation"), std::string::npos);
  EXPECT_EQ(served.exitStatus, 0);

  padded.insert(1, " ");
  auto cut = runPlugin(padded);
  EXPECT_EQ(cut.out, kInvalid);
  EXPECT_EQ(cut.exitStatus, 0);
}

TEST(Process, AnswersWithoutWaitingForEndOfInput) {
  PluginRunOptions options;
  options.keepInputOpen = true;
  options.timeout = std::chrono::seconds(20);
  auto run = runPlugin("{" + kV + R"(,"operation":"nope"})", options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_NE(run.out.find("unknown payment operation"), std::string::npos);
  EXPECT_EQ(run.exitStatus, 0);
}

TEST(Process, ClosedOrBrokenStandardOutputExitsWithOne) {
  PluginRunOptions closed;
  closed.closeOutput = true;
  auto a = runPlugin("null", closed);
  EXPECT_EQ(a.exitStatus, 1);
  EXPECT_EQ(a.err, "");

  PluginRunOptions broken;
  broken.brokenOutput = true;
  auto b = runPlugin("null", broken);
  EXPECT_EQ(b.exitStatus, 1);  // not killed by SIGPIPE
  EXPECT_EQ(b.err, "");
}

TEST(Process, AnyBytesGiveExactlyOneResponse) {
  std::mt19937 rng(20261215);
  for (int i = 0; i < 40; ++i) {
    std::string input(rng() % 512, '\0');
    for (char& c : input) c = static_cast<char>(rng());
    if (i % 2) input = "{" + kV + R"(,"operation":")" + input;
    SCOPED_TRACE(i);
    auto run = runPlugin(input);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  }
}

}  // namespace
