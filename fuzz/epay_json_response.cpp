// Fuzz target: epayJSONResponse over arbitrary bodies of a 200 answer.
#include "fuzz.h"
#include "payment-plugins/epay.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::HttpResponse answer{.status = 200, .body = std::string(fuzz::textOf(data, size))};
  plugins::EpayExchange got = plugins::epayJSONResponse(answer);
  fuzz::require(got.status == 200, "the answer's status comes back");
  fuzz::require(got.response.has_value() != got.error.has_value(), "an answer or an error");
  if (got.error) {
    const sdk::ProviderError* error = got.error->asProviderError();
    fuzz::require(error != nullptr && !error->Code.empty(), "errors carry a code");
    return 0;
  }
  for (const auto& [name, value] : *got.response) {
    fuzz::require(platform::trim(value) == value, "member texts are trimmed");
  }
  return 0;
}
