// Epay gateway transport: the client settings, the form encoding of bodies and queries, and
// answer decoding.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "epay_sign.h"
#include "payment-sdk/types.h"
#include "platform/http_client.h"
#include "platform/json.h"

namespace plugins {

// A decoded gateway answer: member name to its text by epayString.
using EpayResponse = std::map<std::string, std::string, std::less<>>;

// The text of an answer member; empty when absent.
std::string_view epayField(const EpayResponse& response, std::string_view name);

// The largest gateway answer decoded: the client reads one byte more, to tell a larger one apart.
inline constexpr size_t kMaxAnswerBytes = 2 * 1024 * 1024;

// The settings of the client the process entry builds: 25 seconds for a whole exchange, of which
// at most 10 for each connection to be ready (so that a silent resolver or an address that never
// answers leaves time for the rest), the platform's trusted roots. A function rather than a
// constant: a constant holding a string would be built and registered for destruction at every
// start.
inline platform::HttpClientOptions gatewayClientOptions() {
  return {.timeout = std::chrono::seconds(25),
          .connectTimeout = std::chrono::seconds(10),
          .maxBodyBytes = kMaxAnswerBytes};
}

// The parameters as a form body or query, names in byte order.
std::string epayFormEncode(const EpayParams& params);
// A gateway's answer decoded, or the coded failure of its size, body, status or JSON.
sdk::Outcome<EpayResponse> epayJSONResponse(const platform::HttpResponse& answer);
std::string epayString(const platform::JsonValue& value);

}  // namespace plugins
