// Fuzz target: parseEpayTime over arbitrary time texts, in a zone with daylight-saving changes.
#include <cstdlib>
#include <ctime>

#include "fuzz.h"
#include "payment-plugins/readers.h"
#include "platform/instant.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Instant time = plugins::parseEpayTime(fuzz::textOf(data, size));
  if (time.isZero()) return 0;
  // Every time read must reach the host: a response that cannot be composed is lost.
  auto written = platform::formatRFC3339(time);
  fuzz::require(written.has_value(), "a time read can be written");
  fuzz::require(plugins::parseEpayTime(*written) == time, "the written time reads the same");
  return 0;
}
