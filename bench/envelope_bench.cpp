// Benchmarks of reading request envelopes: the JSON reader alone and RunRPC up to the provider.
#include <benchmark/benchmark.h>

#include <string>

#include "payment-plugins/rpc_runner.h"
#include "platform/base64.h"
#include "platform/json.h"
#include "support/memory_streams.h"
#include "support/recording_provider.h"

namespace {

// The largest envelope the runner reads: a notification whose Base64 body fills it to 2 MiB.
std::string largestEnvelope() {
  const std::string opening =
      R"({"version":"dorvex.payment/v1","operation":"verify_notification",)"
      R"("config":{"pid":"1001","key":"merchant-key"},"bodyBase64":")";
  const std::string closing = R"("})";
  size_t room = (plugins::kMaxEnvelopeBytes - opening.size() - closing.size()) / 4 * 3;
  std::string body = "pid=1001&out_trade_no=A1&money=1.00&param=";
  body.append(room - body.size(), 'p');
  return opening + platform::encodeBase64(body) + closing;
}

void BM_ReadJsonValue2MiB(benchmark::State& state) {
  const std::string envelope = largestEnvelope();
  for (auto _ : state) {
    testsupport::StringReader input(envelope);
    auto value = platform::readJsonValue(input, plugins::kMaxEnvelopeBytes);
    if (!value) {
      state.SkipWithError(value.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * envelope.size()));
}
BENCHMARK(BM_ReadJsonValue2MiB)->Unit(benchmark::kMillisecond);

// Reading, version check, Base64 decoding of the body and the call, with a provider that only
// records what it receives.
void BM_RunRPC2MiBEnvelope(benchmark::State& state) {
  const std::string envelope = largestEnvelope();
  for (auto _ : state) {
    testsupport::RecordingProvider provider;
    testsupport::StringReader input(envelope);
    testsupport::StringWriter output;
    auto status = plugins::RunRPC(&provider, input, output);
    if (!status || provider.calls != 1) {
      state.SkipWithError("the provider was not called");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * envelope.size()));
}
BENCHMARK(BM_RunRPC2MiBEnvelope)->Unit(benchmark::kMillisecond);

// The common case: a small envelope read and answered.
void BM_RunRPCValidateConfig(benchmark::State& state) {
  const std::string envelope =
      R"({"version":"dorvex.payment/v1","operation":"validate_config",)"
      R"("config":{"pid":"1001","key":"merchant-key","gateway":"https://pay.example.com"}})";
  for (auto _ : state) {
    testsupport::RecordingProvider provider;
    testsupport::StringReader input(envelope);
    testsupport::StringWriter output;
    auto status = plugins::RunRPC(&provider, input, output);
    if (!status || output.data() != "{\"ok\":true}\n") {
      state.SkipWithError("unexpected response");
      break;
    }
  }
}
BENCHMARK(BM_RunRPCValidateConfig);

}  // namespace

BENCHMARK_MAIN();
