// Fuzz target: epayGateway over arbitrary gateway settings.
#include "fuzz.h"
#include "payment-plugins/epay.h"
#include "platform/text.h"

// Passes the input as the sole setting and demands either one of two fixed refusals or a base
// address that survives a second pass unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::textOf(data, size);
  auto base = plugins::epayGateway(sdk::Config{{"gateway", std::string(text)}});
  if (!base) {
    fuzz::requireOneOf(base.error().text(),
                       {"易支付配置缺少支付网关 gateway", "易支付网关必须是有效的 HTTP(S) 根地址"},
                       "one of the two gateway messages");
    return 0;
  }
  fuzz::require(!base->empty() && !base->ends_with('/'), "a base without trailing slash");
  // As a prefix of the trimmed input, the base may lose characters only at its end; lowercasing a
  // host would stop the run.
  fuzz::require(platform::trim(text).starts_with(*base), "the merchant's own text");
  auto again = plugins::epayGateway(sdk::Config{{"gateway", *base}});
  fuzz::require(again && *again == *base, "a base is a gateway of its own");
  return 0;
}
