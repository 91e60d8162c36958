// Fuzz target: RunRPC over arbitrary input, with a provider double that answers every operation.
#include "fuzz.h"
#include "payment-plugins/rpc_runner.h"
#include "support/memory_streams.h"
#include "support/recording_provider.h"

namespace {

// One run over the input delivered `chunk` bytes at a time; returns what was written.
std::string serve(std::string_view input, size_t chunk) {
  testsupport::RecordingProvider provider;
  testsupport::StringReader reader{std::string(input), chunk};
  testsupport::StringWriter writer;
  // The double's records hold zero instants only, so composing cannot fail.
  fuzz::require(plugins::RunRPC(&provider, reader, writer).has_value(), "RunRPC answers");
  fuzz::require(writer.writes() == 1, "one write");
  return writer.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::textOf(data, size);
  const std::string out = serve(input, 65536);
  fuzz::require(!out.empty() && out.find('\n') == out.size() - 1, "one line");
  size_t consumed = 0;
  auto response = platform::parseJsonPrefix(out, consumed);
  fuzz::require(response && response->kind == platform::JsonValue::Kind::Object &&
                    platform::isJsonSpace(std::string_view(out).substr(consumed)),
                "the line is one JSON object");
  // How the pipe splits the bytes makes no difference.
  fuzz::require(serve(input, 7) == out, "same answer when read in small pieces");
  return 0;
}
