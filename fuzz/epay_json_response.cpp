// Fuzz target: epayJSONResponse over arbitrary bodies of a 200 answer, and the order query's
// reading (epayResult) of every answer that decodes.
#include <cstdlib>
#include <ctime>

#include "fuzz.h"
#include "payment-plugins/epay.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/New_York", 1);  // payment times meet daylight saving and local mean time
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::HttpResponse answer{.status = 200, .body = std::string(fuzz::textOf(data, size))};
  auto got = plugins::epayJSONResponse(answer);
  if (!got) {
    const sdk::ProviderError* error = got.error().asProviderError();
    fuzz::require(error != nullptr && !error->Code.empty(), "errors carry a code");
    return 0;
  }
  for (const auto& [name, value] : *got) {
    fuzz::require(platform::trim(value) == value, "member texts are trimmed");
  }
  auto result = plugins::epayResult(*got, "A1");
  if (result) {
    fuzz::require(result->MerchantOrderNo == "A1" && result->AmountFen > 0 &&
                      !(result->Paid && result->ProviderTradeNo.empty()),
                  "an order state that passed its checks");
    platform::JsonWriter out;
    fuzz::require(sdk::writeJSON(out, *result).has_value(), "the order state can be written");
  }
  return 0;
}
