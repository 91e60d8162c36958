// Epay order creation: CreateOrder and the title, amount and checkout-URL rules it alone uses.
#include "epay_create.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "epay.h"
#include "readers.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plugins {
namespace {

constexpr char kInvalidOrderRequest[] = "易支付下单参数无效";
// The coded failures of order creation. A gateway's refusal carries the gateway's own message;
// the fixed one, followed by the answer's code, stands in when that is blank.
constexpr sdk::ErrorKind kSignFailed{"epay_sign_failed", "易支付请求签名失败", false};
constexpr sdk::ErrorKind kCreateRefused{"epay_order_create_failed", "易支付返回失败状态", false};
constexpr sdk::ErrorKind kInvalidCheckout{"epay_invalid_checkout", "易支付未返回有效的支付地址",
                                          false};

constexpr char kTitleFallback[] = "商品订单号:";
// How long a checkout stays valid when the host gave no expiry.
constexpr int64_t kDefaultCheckoutSeconds = 600;

struct ProtocolRules {
  std::string_view path;
  std::string_view successCode;
  std::string_view signType;
};
constexpr ProtocolRules kV1{.path = "/mapi.php", .successCode = "1", .signType = "MD5"};
constexpr ProtocolRules kV2{.path = "/api/pay/create", .successCode = "0", .signType = "RSA"};

const ProtocolRules& rulesOf(EpayProtocol protocol) {
  return protocol == EpayProtocol::V2 ? kV2 : kV1;
}

bool isValidOrderRequest(const sdk::CreateRequest& request) {
  return request.AmountFen > 0 && request.Currency == "CNY" &&
         !platform::isBlank(request.MerchantOrderNo) && !platform::isBlank(request.NotifyURL);
}

// The parameters both protocol versions send and sign.
EpayParams orderParams(const EpayConfig& config, const sdk::CreateRequest& request) {
  return EpayParams{
      {"clientip", "0.0.0.0"},
      {"pid", std::string(config.pid)},
      {"name", epayTitle(request.Description, request.MerchantOrderNo)},
      {"type", config.payType},
      {"money", formatEpayAmount(request.AmountFen)},
      {"out_trade_no", request.MerchantOrderNo},
      {"notify_url", request.NotifyURL},
      {"return_url", request.ReturnURL},
      {"sitename", request.MerchantOrderNo},
      {"device", config.device},
  };
}

// The V1 checkout: the QR text when the merchant asked for QR codes and one came back, else the
// first URL-like member as a redirect.
sdk::Checkout v1Checkout(const EpayConfig& config, const EpayResponse& response) {
  std::string qrCode(platform::trim(epayField(response, "qrcode")));
  if (config.checkoutMode == "qr_code" && !qrCode.empty()) {
    return sdk::Checkout{.Mode = "qr_code", .Value = std::move(qrCode)};
  }
  return sdk::Checkout{
      .Mode = "redirect",
      .Value = firstNonEmpty(
          {epayField(response, "payurl"), epayField(response, "urlscheme"), qrCode})};
}

}  // namespace

std::string epayTitle(std::string_view description, std::string_view merchantOrderNo) {
  std::string_view trimmed = platform::trim(description);
  std::string title = trimmed.empty() ? kTitleFallback + std::string(merchantOrderNo)
                                      : std::string(trimmed);
  std::erase(title, '%');
  return title;
}

std::string formatEpayAmount(int64_t amountFen) {
  // On the magnitude as unsigned, so that the most negative value has one too.
  const uint64_t magnitude = amountFen < 0 ? 0 - static_cast<uint64_t>(amountFen)
                                           : static_cast<uint64_t>(amountFen);
  const uint64_t fen = magnitude % 100;
  std::string text = amountFen < 0 ? "-" : "";
  text += std::to_string(magnitude / 100);
  text += '.';
  text += static_cast<char>('0' + fen / 10);
  text += static_cast<char>('0' + fen % 10);
  return text;
}

bool isEpayURL(std::string_view text) {
  // Lenient: gateways send checkout URLs with raw UTF-8 or spaces in their path or query.
  std::optional<platform::UrlParts> url = platform::splitLenientURL(platform::trim(text));
  if (!url || url->scheme.empty() || !platform::hasValidHost(*url) || url->hasUserInfo) {
    return false;
  }
  static constexpr std::array<std::string_view, 6> kSchemes = {
      "http", "https", "alipay", "alipays", "weixin", "mqqapi"};
  for (std::string_view scheme : kSchemes) {
    if (url->scheme == scheme) return true;
  }
  return false;
}

sdk::Outcome<sdk::Checkout> EpayProvider::CreateOrder(const sdk::Context& ctx,
                                                      const sdk::Config& settings,
                                                      const sdk::CreateRequest& request) {
  auto config = readEpayConfig(settings);
  if (!config) return sdk::fail(config.error());
  if (!isValidOrderRequest(request)) return sdk::fail(kInvalidOrderRequest);

  const bool v2 = config->protocol == EpayProtocol::V2;
  const ProtocolRules& rules = rulesOf(config->protocol);
  EpayParams params = orderParams(*config, request);
  std::string signature;
  if (v2) {
    params["method"] = "jump";
    params["timestamp"] = std::to_string(now_().unixSeconds);
    auto rsaSignature = epayRSASign(params, *config->privateKey);
    if (!rsaSignature) return sdk::fail(kSignFailed, rsaSignature.error());
    signature = std::move(*rsaSignature);
  } else {
    // The key exactly as stored: white space around it is part of what the gateway signs with.
    signature = epayMD5Sign(params, config->key);
  }
  params["sign"] = std::move(signature);
  params["sign_type"] = std::string(rules.signType);

  auto answer = postForm(ctx, *config, rules.path, params);
  if (!answer) return sdk::fail(answer.error());
  const EpayResponse& response = *answer;

  std::string_view code = epayField(response, "code");
  if (code != rules.successCode) {
    std::string message(platform::trim(epayField(response, "msg")));
    if (message.empty()) message = std::string(kCreateRefused.Message) + " code=" + std::string(code);
    return sdk::fail(kCreateRefused, std::move(message));
  }

  sdk::Checkout checkout =
      v2 ? sdk::Checkout{.Mode = "redirect",
                         .Value = std::string(platform::trim(epayField(response, "pay_info")))}
         : v1Checkout(*config, response);
  if (!isEpayURL(checkout.Value)) return sdk::fail(kInvalidCheckout);
  checkout.ExpiresAt = request.ExpiresAt.isZero()
                           ? platform::addSeconds(now_(), kDefaultCheckoutSeconds)
                           : request.ExpiresAt;
  return checkout;
}

}  // namespace plugins
