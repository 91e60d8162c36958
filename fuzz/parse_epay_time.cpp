// Fuzz target: parseEpayTime over arbitrary time texts, in a zone of the time-zone database
// (daylight-saving changes, and local mean time with its odd seconds before 1883).
#include <cstdlib>
#include <ctime>

#include "fuzz.h"
#include "payment-plugins/readers.h"
#include "platform/instant.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Instant time = plugins::parseEpayTime(fuzz::textOf(data, size));
  if (time.isZero()) return 0;
  // Every time read must reach the host: a response that cannot be composed is lost.
  auto written = platform::formatRFC3339(time);
  fuzz::require(written.has_value(), "a time read can be written");
  // The wall clock is written as read; an offset with seconds (local mean time) is cut to the
  // minute, so the text then names a moment less than a minute away.
  platform::Instant again = plugins::parseEpayTime(*written);
  auto rewritten = platform::formatRFC3339(again);
  fuzz::require(rewritten && *rewritten == *written, "the written time reads back to that text");
  const int64_t shift = again.unixSeconds - time.unixSeconds;
  fuzz::require(shift > -60 && shift < 60, "within a minute of the moment read");
  fuzz::require(time.offsetSeconds % 60 != 0 || again == time, "and the same instant otherwise");
  return 0;
}
