// EpayProvider: the Provider for Epay gateways. The rules of each concern have their own header,
// all included here: configuration, signing, transport, order creation, query and notification.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "epay_config.h"
#include "epay_create.h"
#include "epay_notification.h"
#include "epay_query.h"
#include "epay_sign.h"
#include "epay_transport.h"
#include "payment-sdk/types.h"
#include "platform/http_client.h"
#include "readers.h"

namespace plugins {

// The Provider for Epay gateways, over an HTTP client and a clock. Each operation reads the
// configuration once, before anything else, and works from that record.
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
  sdk::Outcome<EpayResponse> postForm(const sdk::Context& ctx, const EpayConfig& config,
                                      std::string_view path, const EpayParams& params);
  // A GET of a complete URL whose query is already encoded.
  sdk::Outcome<EpayResponse> getJSON(const sdk::Context& ctx, const std::string& url);

 private:
  sdk::Outcome<EpayResponse> exchange(const sdk::Context& ctx, platform::HttpRequest request);
  // The V1 order query at the gateway, once the request is known to be one.
  sdk::Outcome<sdk::Result> queryGateway(const sdk::Context& ctx, const EpayConfig& config,
                                         const std::string& orderNo);

  platform::HttpClient& client_;
  Clock now_;
};

// A provider over the given client (or the shared default client, which has no time limit),
// with the system clock in the local time zone.
std::unique_ptr<EpayProvider> NewEpayProvider(platform::HttpClient* client);

}  // namespace plugins
