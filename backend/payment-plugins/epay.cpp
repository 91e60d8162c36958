// EpayProvider construction and its self-description.
#include "epay.h"

namespace plugins {

// The release version (the VERSION file, set by the build), also kept whole in the executable so
// that `strings payment-epay | grep 'payment-epay version'` tells which release a binary is.
[[gnu::used]] constexpr char kVersionText[] = "payment-epay version " PAYMENT_EPAY_VERSION;

std::unique_ptr<EpayProvider> NewEpayProvider(platform::HttpClient* client) {
  return std::make_unique<EpayProvider>(client ? *client : platform::defaultHttpClient(),
                                        [] { return platform::nowLocal(); });
}

sdk::Descriptor EpayProvider::Descriptor() const {
  return sdk::Descriptor{
      .ID = "epay",
      .PluginID = "payment-epay",
      .PluginVersion = PAYMENT_EPAY_VERSION,
      .Name = "易支付",
      .Icon = "epay",
      .CheckoutMode = "redirect",
      .IdentityFields = std::vector<std::string>{"pid"},
      .NotificationSuccess = {200, "text/plain; charset=utf-8", "success"},
      .NotificationFailure = {400, "text/plain; charset=utf-8", "fail"},
  };
}

}  // namespace plugins
