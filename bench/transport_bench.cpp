// Benchmark of the gateway transport's answer decoding at the largest answer it accepts.
#include <benchmark/benchmark.h>

#include <string>

#include "payment-plugins/epay.h"

namespace {

// A 200 answer of exactly 2 MiB, the largest decoded: a typical order answer padded by one
// long member.
platform::HttpResponse largestAnswer() {
  const std::string opening =
      R"({"code":1,"msg":"success","trade_no":"2024030112304500001",)"
      R"("payurl":"https://pay.example.com/pay/2024030112304500001","money":"12.50","padding":")";
  const std::string closing = R"("})";
  std::string body = opening;
  body.append(2 * 1024 * 1024 - opening.size() - closing.size(), 'p');
  body += closing;
  return platform::HttpResponse{.status = 200, .body = std::move(body)};
}

// Decodes the answer once per iteration; it must decode with code 1.
void decodeEachIteration(benchmark::State& state, const platform::HttpResponse& answer) {
  for (auto _ : state) {
    auto exchange = plugins::epayJSONResponse(answer);
    if (!exchange || plugins::epayField(*exchange, "code") != "1") {
      state.SkipWithError("the answer did not decode");
      break;
    }
    benchmark::DoNotOptimize(exchange);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.body.size()));
}

void BM_EpayJSONResponse2MiB(benchmark::State& state) {
  decodeEachIteration(state, largestAnswer());
}
BENCHMARK(BM_EpayJSONResponse2MiB)->Unit(benchmark::kMillisecond);

// A typical order answer as PHP gateways write it: "/" escaped, Chinese as \u escapes, one emoji
// as a surrogate pair.
void BM_EpayJSONResponseEscaped(benchmark::State& state) {
  platform::HttpResponse answer{.status = 200};
  answer.body = R"({"code":1,"msg":"\u4e0b\u5355\u6210\u529f","trade_no":"2024030112304500001",)"
                R"("payurl":"https:\/\/pay.example.com\/pay\/2024030112304500001",)"
                R"("name":"\u5976\u8336 \ud83e\uddcb","money":"12.50"})";
  decodeEachIteration(state, answer);
}
BENCHMARK(BM_EpayJSONResponseEscaped);

}  // namespace

BENCHMARK_MAIN();
