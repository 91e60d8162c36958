// Fuzz target: VerifyNotification over arbitrary bodies under fixed V1 and V2 configurations.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "fuzz.h"
#include "payment-plugins/epay.h"
#include "payment-plugins/readers.h"
#include "support/fixtures.h"

namespace {

constexpr std::string_view kMerchantKey = "fuzz-merchant-key";

const sdk::Config& v1Config() {
  static const sdk::Config config{{"pid", "1001"},
                                  {"key", std::string(kMerchantKey)},
                                  {"gateway", "https://pay.example.com"}};
  return config;
}

const sdk::Config& v2Config() {
  static const sdk::Config config{{"pid", "1001"},
                                  {"version", "1"},
                                  {"privateKey", readFixture("rsa2048_pkcs8.pem")},
                                  {"platformPublicKey", readFixture("gateway_rsa2048_pub_spki.pem")},
                                  {"gateway", "https://pay.example.com"}};
  return config;
}

plugins::EpayProvider& provider() {
  static platform::HttpClient client;  // never used: verification contacts nobody
  static plugins::EpayProvider provider(client, [] { return platform::Instant{}; });
  return provider;
}

// A notification that passed is paid, has a positive amount and a trade number, and can be
// written for the host.
void checkOutcome(const sdk::Outcome<sdk::Notification>& got) {
  if (!got) {
    fuzz::require(!got.error().text().empty(), "a refusal says why");
    return;
  }
  fuzz::require(got->result.Paid && !got->result.Closed && got->result.AmountFen > 0,
                "paid with a positive amount");
  fuzz::require(!got->result.ProviderTradeNo.empty() && !got->EventID.empty(),
                "trade number and event id");
  platform::JsonWriter out;
  fuzz::require(sdk::writeJSON(out, *got).has_value(), "the notification can be written");
}

// The form body with a correct V1 signature appended, so that the checks behind the signature
// see the fuzzer's values too; nullopt when the body is no readable form without a sign.
std::optional<std::string> signedForm(std::string_view body) {
  if (body.find('=') == std::string_view::npos) return std::nullopt;
  auto values = plugins::parseNotificationValues(body);
  if (!values) return std::nullopt;
  plugins::EpayParams params;
  for (const plugins::NotificationValue& value : *values) {
    std::string name(value.name());
    if (name == "sign" || params.contains(name)) return std::nullopt;
    params[name] = value.text();
  }
  return std::string(body) + "&sign=" + plugins::epayMD5Sign(params, kMerchantKey);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/New_York", 1);  // payment times meet daylight saving and local mean time
  tzset();
  v2Config();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::textOf(data, size);
  const sdk::Headers headers;
  checkOutcome(provider().VerifyNotification({}, v1Config(), headers, body));
  checkOutcome(provider().VerifyNotification({}, v2Config(), headers, body));
  if (auto form = signedForm(body)) {
    auto got = provider().VerifyNotification({}, v1Config(), headers, *form);
    checkOutcome(got);
    fuzz::require(got || got.error().text() != "易支付异步通知 MD5 签名无效",
                  "a correctly signed form passes the MD5 check");
  }
  return 0;
}
