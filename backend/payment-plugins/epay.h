// EpayProvider: the Provider for Epay gateways, with its configuration, signing, transport,
// order creation, query/close/bill and notification rules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "payment-sdk/types.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "readers.h"

namespace plugins {

// Gateway parameters (and decoded gateway answers): name to text, names in byte order. Looked
// up by string_view without a copy of the name.
using EpayParams = std::map<std::string, std::string, std::less<>>;
// A decoded gateway answer: member name to its text by epayString.
using EpayResponse = std::map<std::string, std::string, std::less<>>;

// The text of an answer member; empty when absent.
std::string_view epayField(const EpayResponse& response, std::string_view name);

// The Provider for Epay gateways, over an HTTP client and a clock.
class EpayProvider final : public sdk::Provider {
 public:
  using Clock = std::function<platform::Instant()>;

  EpayProvider(platform::HttpClient& client, Clock now)
      : client_(client), now_(std::move(now)) {}

  sdk::Outcome<sdk::Result> CloseOrder(const sdk::Context& ctx, const sdk::Config& config,
                                       const sdk::CloseRequest& request) override;
  sdk::Outcome<sdk::Checkout> CreateOrder(const sdk::Context& ctx, const sdk::Config& config,
                                          const sdk::CreateRequest& request) override;
  sdk::Descriptor Descriptor() const override;
  sdk::Outcome<sdk::BillList> DownloadTradeBill(const sdk::Context& ctx,
                                                const sdk::Config& config,
                                                const platform::Instant& billDate) override;
  sdk::Outcome<sdk::Result> QueryOrder(const sdk::Context& ctx, const sdk::Config& config,
                                       const sdk::QueryRequest& request) override;
  sdk::Status ValidateConfig(const sdk::Config& config) override;
  sdk::Outcome<sdk::Notification> VerifyNotification(const sdk::Context& ctx,
                                                     const sdk::Config& config,
                                                     const sdk::Headers& headers,
                                                     std::string_view body) override;

  // A form POST to the gateway base followed by `path`.
  sdk::Outcome<EpayResponse> postForm(const sdk::Context& ctx, const sdk::Config& config,
                                      std::string_view path, const EpayParams& params);
  // A GET of a complete URL whose query is already encoded.
  sdk::Outcome<EpayResponse> getJSON(const sdk::Context& ctx, const std::string& url);

 private:
  sdk::Outcome<EpayResponse> exchange(const sdk::Context& ctx, platform::HttpRequest request);

  platform::HttpClient& client_;
  Clock now_;
};

// The settings of the client the process entry builds: 25 seconds for a whole exchange, of which
// at most 10 for each connection to be ready (so that a silent resolver or an address that never
// answers leaves time for the rest), the platform's trusted roots. A function rather than a
// constant: a constant holding a string would be built and registered for destruction at every
// start.
inline platform::HttpClientOptions gatewayClientOptions() {
  return {.timeout = std::chrono::seconds(25),
          .connectTimeout = std::chrono::seconds(10),
          .maxBodyBytes = 2 * 1024 * 1024};
}

// A provider over the given client (or the shared default client, which has no time limit),
// with the system clock in the local time zone.
std::unique_ptr<EpayProvider> NewEpayProvider(platform::HttpClient* client);

// Configuration.
std::string epayVersion(const sdk::Config& config);
sdk::Outcome<std::string> epayGateway(const sdk::Config& config);
std::string epayPayType(const sdk::Config& config);
std::string epayDevice(const sdk::Config& config);
std::string epayCheckoutMode(const sdk::Config& config);

// Canonical text and signatures.
std::string epayCanonical(const EpayParams& params);
std::string epayMD5Hex(std::string_view text);
std::string epayMD5Sign(const EpayParams& params, std::string_view key);
// The same over a notification's values, each name once: its canonical text is handed over in
// pieces, each number written out only while it is handed over.
void epayCanonicalPieces(const NotificationValues& values,
                         const std::function<void(std::string_view)>& piece);
std::string epayMD5Sign(const NotificationValues& values, std::string_view key);
sdk::Outcome<std::string> epayRSASign(const EpayParams& params, std::string_view privateKeyText);

// Transport: the form encoding of gateway bodies and queries, answer decoding.
std::string epayFormEncode(const EpayParams& params);
sdk::Outcome<EpayResponse> epayJSONResponse(const platform::HttpResponse& answer);
std::string epayString(const platform::JsonValue& value);

// Order creation.
std::string epayTitle(std::string_view description, std::string_view merchantOrderNo);
std::string formatEpayAmount(int64_t amountFen);
bool isEpayURL(std::string_view text);

// Order query.
sdk::Outcome<sdk::Result> epayResult(const EpayResponse& response, std::string_view orderNo);

// Notification verification: constant-time comparison of a received signature.
bool epaySafetyEquals(std::string_view received, std::string_view expected);

}  // namespace plugins
