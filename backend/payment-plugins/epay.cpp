// EpayProvider construction, its self-description, and the operations not yet built.
#include "epay.h"

namespace plugins {

std::unique_ptr<EpayProvider> NewEpayProvider(platform::HttpClient* client) {
  static platform::HttpClient sharedDefault;  // no overall limit
  return std::make_unique<EpayProvider>(client ? *client : sharedDefault,
                                        [] { return platform::nowLocal(); });
}

sdk::Descriptor EpayProvider::Descriptor() const {
  return sdk::Descriptor{
      .ID = "epay",
      .PluginID = "payment-epay",
      .PluginVersion = "1.0.0",
      .Name = "易支付",
      .Icon = "epay",
      .CheckoutMode = "redirect",
      .IdentityFields = std::vector<std::string>{"pid"},
      .NotificationSuccess = {200, "text/plain; charset=utf-8", "success"},
      .NotificationFailure = {400, "text/plain; charset=utf-8", "fail"},
  };
}

namespace {
sdk::Error notImplemented(std::string_view operation) {
  return sdk::Error::plain(std::string(operation) + " is not implemented yet");
}
}  // namespace

sdk::Outcome<sdk::Result> EpayProvider::CloseOrder(const sdk::Context&, const sdk::Config&,
                                                   const sdk::CloseRequest&) {
  return std::unexpected(notImplemented("close_order"));
}
sdk::Outcome<sdk::Checkout> EpayProvider::CreateOrder(const sdk::Context&, const sdk::Config&,
                                                      const sdk::CreateRequest&) {
  return std::unexpected(notImplemented("create_order"));
}
sdk::Outcome<sdk::BillList> EpayProvider::DownloadTradeBill(const sdk::Context&,
                                                            const sdk::Config&,
                                                            const platform::Instant&) {
  return std::unexpected(notImplemented("download_trade_bill"));
}
sdk::Outcome<sdk::Result> EpayProvider::QueryOrder(const sdk::Context&, const sdk::Config&,
                                                   const sdk::QueryRequest&) {
  return std::unexpected(notImplemented("query_order"));
}
sdk::Status EpayProvider::ValidateConfig(const sdk::Config&) {
  return std::unexpected(notImplemented("validate_config"));
}
sdk::Outcome<sdk::Notification> EpayProvider::VerifyNotification(const sdk::Context&,
                                                                 const sdk::Config&,
                                                                 const sdk::Headers&,
                                                                 std::string_view) {
  return std::unexpected(notImplemented("verify_notification"));
}

}  // namespace plugins
