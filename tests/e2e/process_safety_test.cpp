// End-to-end tests of what the executable does when its process fails: memory that runs out
// still gives one answer, and a crash leaves no core file.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "payment-plugins/rpc_runner.h"
#include "support/process.h"
#include "support/scratch_directory.h"
#include "platform/base64.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PluginRun;
using testsupport::PluginRunOptions;
using testsupport::runPlugin;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer reserves far more address space than any limit
#else
constexpr bool kSanitized = false;
#endif

constexpr rlim_t kMiB = 1024 * 1024;

struct LargeEnvelope {
  std::string name;
  std::string input;
};

void PrintTo(const LargeEnvelope& envelope, std::ostream* out) { *out << envelope.name; }

// Envelopes near the 2 MiB limit whose reading takes more memory than their size.
std::vector<LargeEnvelope> largeEnvelopes() {
  const std::string head = R"({"version":"dorvex.payment/v1","config":{"pid":"1001","key":"k"},)";
  std::string numbers = "[1";
  while (numbers.size() < 2 * kMiB - 200) numbers += ",1";
  numbers += "]";
  std::string body = R"({"x":[1e308)";
  while (body.size() < 3 * kMiB / 2 - 200) body += ",1e308";
  body += "]}";
  return {
      {"IgnoredRequestMember", head + R"("operation":"validate_config","request":)" + numbers + "}"},
      {"NotificationBody", head + R"("operation":"verify_notification","bodyBase64":")" +
                               platform::encodeBase64(body) + R"("})"},
  };
}

class OutOfMemory : public ::testing::TestWithParam<LargeEnvelope> {};

// Runs the envelope under a falling address-space limit. Every run must give one answer (the
// one it gives without a limit, or the fixed internal error) with exit status 0, or nothing
// with exit status 1; never a signal, never a word on standard error. The smallest limits must
// reach the internal error.
TEST_P(OutOfMemory, EveryAddressSpaceLimitGivesOneAnswer) {
  if (kSanitized) GTEST_SKIP() << "no address-space limit under the sanitizer";
  const std::string& input = GetParam().input;
  ASSERT_LE(input.size(), plugins::kMaxEnvelopeBytes);
  const PluginRun unlimited = runPlugin(input);
  ASSERT_EQ(unlimited.exitStatus, 0) << unlimited.err;
  bool internalErrorSeen = false;
  for (rlim_t limit : {256 * kMiB, 128 * kMiB, 64 * kMiB, 32 * kMiB, 16 * kMiB, 12 * kMiB,
                       8 * kMiB, 6 * kMiB}) {
    SCOPED_TRACE(testing::Message() << "address space " << limit / kMiB << " MiB");
    PluginRun run = runPlugin(input, PluginRunOptions{.addressSpaceLimit = limit});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.err, "");
    if (run.exitStatus == 1) {
      EXPECT_EQ(run.out, "");
      continue;
    }
    EXPECT_EQ(run.exitStatus, 0);
    if (run.out == plugins::kInternalErrorResponse) {
      internalErrorSeen = true;
    } else {
      EXPECT_EQ(run.out, unlimited.out);
    }
  }
  EXPECT_TRUE(internalErrorSeen);
}

INSTANTIATE_TEST_SUITE_P(Process, OutOfMemory, ::testing::ValuesIn(largeEnvelopes()),
                         [](const auto& info) { return info.param.name; });

// True when the folder holds a core file.
bool holdsACoreFile(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("core")) return true;
  }
  return false;
}

// Sends `signal` once the process named `name` sleeps (waits for its input), or after 10 s.
std::function<void(int)> crashWhileWaiting(std::string name, int signal) {
  return [name, signal](int pid) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    while (std::chrono::steady_clock::now() < give_up) {
      // "pid (comm) state ...": comm is the executable's name (at most 15 bytes of it) once
      // exec is done.
      std::ifstream file(stat);
      std::string line;
      std::getline(file, line);
      const std::string prefix = std::to_string(pid) + " (" + name.substr(0, 15) + ") S";
      if (line.starts_with(prefix)) break;
      std::this_thread::sleep_for(1ms);
    }
    kill(pid, signal);
  };
}

class Crash : public ::testing::TestWithParam<int> {};

// A control process that does nothing of the kind must leave a core file under the same
// conditions, or this system writes none and the test can show nothing.
TEST_P(Crash, LeavesNoCoreFile) {
  const int signal = GetParam();
  // The sanitizer takes SIGSEGV over: it reports on standard error and exits instead of dying.
  if (kSanitized && signal == SIGSEGV) GTEST_SKIP() << "the sanitizer handles SIGSEGV itself";
  testsupport::ScratchDirectory directory("core-test");
  ASSERT_FALSE(directory.path().empty());
  const std::string cat = "/bin/cat";
  PluginRun control =
      runPlugin("", PluginRunOptions{.keepInputOpen = true,
                                     .allowCoreFiles = true,
                                     .workingDirectory = directory.path(),
                                     .binary = cat,
                                     .onStart = crashWhileWaiting("cat", signal)});
  ASSERT_EQ(control.signal, signal);
  if (!control.coreDumped || !holdsACoreFile(directory.path())) {
    GTEST_SKIP() << "this system leaves no core file in the working directory";
  }
  testsupport::ScratchDirectory fresh("core-test");

  PluginRun run = runPlugin(
      "", PluginRunOptions{.keepInputOpen = true,
                           .allowCoreFiles = true,
                           .workingDirectory = fresh.path(),
                           .onStart = crashWhileWaiting(
                               std::filesystem::path(testsupport::pluginBinary()).filename(),
                               signal)});

  EXPECT_EQ(run.signal, signal);
  EXPECT_FALSE(run.coreDumped);
  EXPECT_FALSE(holdsACoreFile(fresh.path()));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Process, Crash, ::testing::Values(SIGSEGV, SIGABRT, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
