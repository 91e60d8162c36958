// Benchmarks of notification reading and of whole V1 and V2 notification checks.
#include <benchmark/benchmark.h>

#include <string>

#include "payment-plugins/epay.h"
#include "payment-plugins/readers.h"
#include "support/fixtures.h"

namespace {

using plugins::EpayParams;

// The parameters of a typical paid notification.
EpayParams paidParams() {
  return {{"pid", "1001"},
          {"trade_no", "2024030112304500001"},
          {"out_trade_no", "ORDER-20240301-0001"},
          {"type", "alipay"},
          {"name", "Tea & Cake"},
          {"money", "12.50"},
          {"trade_status", "TRADE_SUCCESS"},
          {"endtime", "2024-03-01 12:30:45"}};
}

// The 10,000 pairs share 100 names, so each name comes back 100 times, and every value holds one
// escape to decode: i = 101 gives "name1=value%20101", read as "value 101".
void BM_ParseForm10000Pieces(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 10000; ++i) {
    if (i > 0) body += '&';
    body += "name" + std::to_string(i % 100) + "=value%20" + std::to_string(i);
  }
  for (auto _ : state) {
    auto values = plugins::parseNotificationValues(body);
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_ParseForm10000Pieces);

// Takes a body that is already signed, so the loop times the provider's check alone. The provider
// is built once, and its clock returns a fixed instant, so results do not depend on when the
// benchmark runs.
void runVerification(benchmark::State& state, const sdk::Config& config, const std::string& body) {
  platform::HttpClient client;
  plugins::EpayProvider provider(client, [] { return platform::Instant{}; });
  // One check ahead of the loop stops the benchmark with the error's text if the body is refused;
  // the timed loop does not look at its results.
  if (auto check = provider.VerifyNotification(sdk::Context{}, config, {}, body); !check) {
    state.SkipWithError(check.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto notification = provider.VerifyNotification(sdk::Context{}, config, {}, body);
    benchmark::DoNotOptimize(notification);
  }
}

void BM_VerifyV1Form(benchmark::State& state) {
  sdk::Config config{
      {"pid", "1001"}, {"key", "merchant-key"}, {"gateway", "https://pay.example.com"}};
  EpayParams params = paidParams();
  params["sign_type"] = "MD5";
  // The right side of an assignment is evaluated first, so the parameters are signed before "sign"
  // is among them.
  params["sign"] = plugins::epayMD5Sign(params, config["key"]);
  runVerification(state, config, plugins::epayFormEncode(params));
}
BENCHMARK(BM_VerifyV1Form);

void BM_VerifyV2Json(benchmark::State& state) {
  sdk::Config config{{"pid", "1001"},
                     {"version", "1"},
                     {"privateKey", readFixture("rsa2048_pkcs8.pem")},
                     {"platformPublicKey", readFixture("gateway_rsa2048_pub_spki.pem")},
                     {"gateway", "https://pay.example.com"}};
  EpayParams params = paidParams();
  params["sign_type"] = "RSA";
  // The gateway's private key signs here, since the check uses platformPublicKey; the
  // configuration's privateKey is the merchant's own.
  auto sign = plugins::epayRSASign(params, readFixture("gateway_rsa2048_pkcs8.pem"));
  if (!sign) {
    state.SkipWithError(sign.error().text().c_str());
    return;
  }
  params["sign"] = *sign;
  platform::JsonWriter json;
  json.beginObject();
  // Every value is written as a JSON string, the money too.
  for (const auto& [name, value] : params) {
    json.key(name);
    json.string(value);
  }
  json.endObject();
  runVerification(state, config, json.text());
}
BENCHMARK(BM_VerifyV2Json);

}  // namespace

BENCHMARK_MAIN();
