// Fuzz target: isEpayURL over arbitrary checkout values.
#include <string>

#include "fuzz.h"
#include "payment-plugins/epay.h"

// Compares the verdict on the bare input with that on the same text between a space and CR LF;
// only a difference aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::textOf(data, size);
  const bool accepted = plugins::isEpayURL(text);
  fuzz::require(plugins::isEpayURL(" " + std::string(text) + "\r\n") == accepted,
                "white space around the value makes no difference");
  return 0;
}
