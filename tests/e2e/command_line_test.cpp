// End-to-end tests of the executable's command line: --version and --help for an operator, and a
// host's protocol that no other argument changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using testsupport::PluginRunOptions;
using testsupport::runPlugin;

std::string releaseVersion() {
  std::ifstream file(PAYMENT_VERSION_FILE);
  std::string version;
  std::getline(file, version);
  return version;
}

TEST(CommandLine, VersionIsOneLineNamingTheReleasePlatformAndLibraries) {
  auto run = runPlugin("", {.keepInputOpen = true, .args = {"--version"}});
  EXPECT_THAT(run.out,
              ::testing::MatchesRegex(
                  "payment-epay " + releaseVersion() +
                  " \\((linux-x86_64|linux-aarch64|windows-x86_64); curl [0-9]+\\.[0-9]+\\.[0-9]+"
                  "( with Schannel)?, Mbed TLS [0-9]+\\.[0-9]+\\.[0-9]+(, c-ares [0-9.]+)?\\)\n"));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(run.timedOut);  // the input, held open, was not waited for
  EXPECT_EQ(run.err, "");
}

TEST(CommandLine, HelpSaysWhatItIsHowItIsCalledAndWhereTheGuideIs) {
  auto run = runPlugin("", {.keepInputOpen = true, .args = {"--help"}});
  EXPECT_THAT(run.out, ::testing::StartsWith("usage: payment-epay [--version | --help | --diagnose]\n"));
  EXPECT_THAT(run.out, ::testing::HasSubstr("one JSON request envelope to its standard input"));
  EXPECT_THAT(run.out, ::testing::HasSubstr("--diagnose"));
  EXPECT_THAT(run.out, ::testing::HasSubstr("docs/host-guide.md"));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.err, "");
}

// A host may start the plug-in with arguments of its own habit; they never change an answer.
TEST(CommandLine, OtherArgumentsNeverChangeAnAnswer) {
  const std::string version = R"("version":"dorvex.payment/v1")";
  const std::vector<std::string> envelopes = {
      "{" + version +
          R"(,"operation":"validate_config","config":{"pid":"1001","key":"k","gateway":"https://pay.example.com"}})",
      "{" + version + R"(,"operation":"download_trade_bill","billDate":"2026-02-30"})",
      "{" + version + R"(,"operation":"Create_Order"})",
      "null",
      "{not json",
      "",
  };
  const std::vector<std::vector<std::string>> argumentLists = {
      {"--verbose"}, {"-v"},         {"--VERSION"}, {"version"},          {"--help=1"},
      {"-"},         {"--diagnose2"}, {"", "--version"}, {"plugin", "--help"},
  };
  for (const std::string& envelope : envelopes) {
    const auto expected = runPlugin(envelope);
    ASSERT_EQ(expected.exitStatus, 0) << envelope;
    for (const auto& args : argumentLists) {
      const auto run = runPlugin(envelope, {.args = args});
      EXPECT_EQ(run.out, expected.out) << envelope << " with " << args.front();
      EXPECT_EQ(run.exitStatus, expected.exitStatus);
      EXPECT_EQ(run.err, "");
    }
  }
}

// On a terminal a person, not a host, started it: one line on standard error says what it waits
// for. The answer is the same.
TEST(CommandLine, ATerminalOnStandardInputGetsOneHintLine) {
  auto run = runPlugin("null\n", {.keepInputOpen = true, .inputIsTerminal = true});
  EXPECT_EQ(run.err,
            "payment-epay: reading one JSON request envelope from standard input "
            "(payment-epay --help says more)\n");
  EXPECT_EQ(run.out,
            R"({"ok":false,"code":"unsupported_version","message":"不支持的支付插件协议版本"})" "\n");
  EXPECT_EQ(run.exitStatus, 0);
}

}  // namespace
