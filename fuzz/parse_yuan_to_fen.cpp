// Fuzz target: parseYuanToFen over arbitrary amount texts.
#include "fuzz.h"
#include "payment-plugins/epay.h"
#include "payment-plugins/readers.h"

// Parses the input as an amount and sends a positive result through the formatter and parser
// again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fen = plugins::parseYuanToFen(fuzz::textOf(data, size));
  if (!fen) {
    fuzz::requireOneOf(fen.error().text(), {"invalid amount", "invalid amount precision"},
                       "one of the two amount errors");
    return 0;
  }
  fuzz::require(*fen >= 0, "never negative");
  if (*fen > 0) {
    // The check compares numbers, not texts, so 12.5 may be written back as 12.50 and still pass.
    auto back = plugins::parseYuanToFen(plugins::formatEpayAmount(*fen));
    fuzz::require(back && *back == *fen, "the amount written back reads the same");
  }
  return 0;
}
