// End-to-end tests of the executable's envelope handling, over real pipes: input cut, padded,
// held open (past the input deadline too) or random, and output closed. Envelopes with a fixed answer are case files.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "payment-plugins/rpc_runner.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/raw_server.h"

namespace {

using testsupport::PluginRunOptions;
using testsupport::runPlugin;

const std::string kInvalid =
    R"({"ok":false,"code":"invalid_request","message":"请求不是有效 JSON"})" "\n";
const std::string kV = kVersionMember;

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

// The input deadline, on the plug-in built with a deadline of 2 seconds (30 in the product).
class InputDeadline : public ::testing::Test {
 protected:
  static constexpr auto kDeadline = std::chrono::seconds(2);

  static PluginRunOptions heldOpen() {
    PluginRunOptions options;
    options.keepInputOpen = true;
    options.binary = testsupport::shortInputDeadlineBinary();
    options.timeout = std::chrono::seconds(30);
    return options;
  }
};

// The signal state a host may hand down: none of it may stretch the deadline. A host's thread
// that blocks signals passes its mask on through fork and exec; a shell's `trap '' ALRM` passes
// on an ignored signal.
struct HandedDown {
  const char* name;
  std::vector<int> blocked;
  std::vector<int> ignored;
};

// What is read within the deadline, and what is answered once it has passed.
struct Reader {
  const char* name;
  std::vector<std::string> args;
  std::string lateAnswer;
  int lateStatus;
};

void PrintTo(const HandedDown& c, std::ostream* out) { *out << c.name; }
void PrintTo(const Reader& c, std::ostream* out) { *out << c.name; }

class InputDeadlineWhateverTheHost
    : public InputDeadline,
      public ::testing::WithParamInterface<std::tuple<HandedDown, Reader>> {};

// Half a request on an input held open (a host that never finishes writing) is a request that
// cannot be read, once the deadline has passed; the process ends on its own.
TEST_P(InputDeadlineWhateverTheHost, HalfARequestOnAnOpenInputIsUnreadableAtTheDeadline) {
  const auto& [handedDown, reader] = GetParam();
  for (std::string half : {std::string(), "{" + kV + R"(,"operation":"validate_con)"}) {
    SCOPED_TRACE(half);
    PluginRunOptions options = heldOpen();
    options.blockedSignals = handedDown.blocked;
    options.ignoredSignals = handedDown.ignored;
    options.args = reader.args;
    const auto start = std::chrono::steady_clock::now();

    auto run = runPlugin(half, options);

    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, reader.lateAnswer);
    EXPECT_EQ(run.exitStatus, reader.lateStatus);
    EXPECT_EQ(run.err, "");
    EXPECT_GE(took, kDeadline);
    EXPECT_LT(took, kDeadline + std::chrono::seconds(10));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, InputDeadlineWhateverTheHost,
    ::testing::Combine(
        ::testing::Values(HandedDown{"Default", {}, {}},
                          HandedDown{"AlarmBlocked", {SIGALRM}, {}},
                          HandedDown{"AlarmIgnored", {}, {SIGALRM}},
                          HandedDown{"EverythingBlockedAndIgnored",
                                     {SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGTERM, SIGUSR1},
                                     {SIGALRM, SIGVTALRM, SIGPROF, SIGIO}}),
        ::testing::Values(Reader{"Serve", {}, kInvalid, 0},
                          Reader{"Diagnose", {"--diagnose"},
                                 "FAIL  envelope: not a readable request envelope: none arrived "
                                 "within the input deadline\n"
                                 "the exchange fails at: envelope\n",
                                 1})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// A host may hand down its end of the pipe non-blocking: the request, written once the process
// is already waiting for it, is still read whole.
TEST_F(InputDeadline, ANonBlockingInputIsStillReadWhole) {
  PluginRunOptions options = heldOpen();
  options.nonBlockingInput = true;
  options.onStart = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  auto run = runPlugin("{" + kV + R"(,"operation":"nope"})", options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_NE(run.out.find("unknown payment operation"), std::string::npos) << run.out;
  EXPECT_EQ(run.exitStatus, 0);
}

// Once the request has been read, the deadline no longer applies: an exchange with the gateway
// that goes on past it ends with the gateway's answer.
TEST_F(InputDeadline, AnExchangeThatOutlastsItIsAnsweredByTheGateway) {
  testsupport::RawServer gateway([](testsupport::RawConnection& connection) {
    connection.readRequest();
    connection.pause(kDeadline + std::chrono::seconds(1));
    connection.send(
        "HTTP/1.1 200 OK\r\nContent-Length: 27\r\nConnection: close\r\n\r\n"
        R"({"code":-1,"msg":"refused"})");
  });
  auto run = runPlugin("{" + kV +
                           R"(,"operation":"query_order","config":{"pid":"1001","key":"k","gateway":")" +
                           gateway.url() + R"("},"request":{"MerchantOrderNo":"A1"}})",
                       heldOpen());

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, R"({"ok":false,"code":"epay_query_failed","message":"refused"})" "\n");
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
