// EpayProvider construction and its self-description.
#include "epay.h"

namespace plugins {

std::unique_ptr<EpayProvider> NewEpayProvider(platform::HttpClient* client) {
  return std::make_unique<EpayProvider>(client ? *client : platform::defaultHttpClient(),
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

}  // namespace plugins
