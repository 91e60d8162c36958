// Verification of the gateway's asynchronous payment notifications.
#include "epay_notification.h"

#include <functional>
#include <string>

#include "crypto.h"
#include "epay.h"
#include "platform/text.h"
#include "readers.h"

namespace plugins {
namespace {

// Turns the body of a payment notification into an sdk::Notification or fails with one of the
// fixed texts here. VerifyNotification reads the settings, parses the body into values sorted by
// name, then checks duplicates, merchant number, required fields and signature in that order.
// Amount, trade status and trade number are judged only after verifySignature has accepted the
// parameters. No state is kept between calls.
constexpr std::string_view kUnreadableBody = "解析易支付异步通知失败: ";
constexpr std::string_view kDuplicateParameter = "易支付异步通知存在重复参数";
constexpr std::string_view kMerchantMismatch = "易支付异步通知商户号不匹配";
constexpr std::string_view kMissingOrderOrAmount = "易支付异步通知缺少订单号或金额";
constexpr std::string_view kBadSignType = "易支付异步通知签名类型无效";
constexpr std::string_view kBadRSASignature = "易支付异步通知 RSA 签名无效";
constexpr std::string_view kBadMD5Signature = "易支付异步通知 MD5 签名无效";
constexpr std::string_view kBadAmount = "易支付异步通知金额无效";
constexpr std::string_view kNotSuccessful = "易支付异步通知不是成功状态";
constexpr std::string_view kMissingTradeNo = "易支付成功通知缺少支付流水号";
constexpr std::string_view kTradeSuccess = "TRADE_SUCCESS";

// The signature check of the configured protocol version.
sdk::Status verifySignature(const EpayConfig& config, const NotificationValues& params) {
  // The sign type can only cause a refusal: the configured protocol picks the algorithm, and the
  // canonical text leaves sign_type out. " rsa2 " counts as RSA2, and an absent type is accepted.
  std::string signType =
      platform::asciiUpper(platform::trim(notificationField(params, "sign_type")));
  std::string sign = notificationField(params, "sign");
  if (config.protocol == EpayProtocol::V2) {
    if (signType != "" && signType != "RSA" && signType != "RSA2") return sdk::fail(kBadSignType);
    // Hashed in pieces: numbers written out may make the text far longer than the body.
    auto canonical = [&](const std::function<void(std::string_view)>& piece) {
      epayCanonicalPieces(params, piece);
    };
    // Dereferencing the key relies on the configuration holding one whenever the protocol is V2.
    if (!rsaSHA256Verify(*config.platformPublicKey, canonical, sign)) {
      return sdk::fail(kBadRSASignature);
    }
    return {};
  }
  if (signType != "" && signType != "MD5") return sdk::fail(kBadSignType);
  // The key follows the last pair with no separator: pid 7, money 1.00 and key K hash
  // "money=1.00&pid=7K". The digest is lower-case hex, so an upper-case signature does not match.
  std::string expected = epayMD5Sign(params, config.key);
  if (!epaySafetyEquals(sign, expected)) return sdk::fail(kBadMD5Signature);
  return {};
}

}  // namespace

// Byte differences are ORed together, so the loop runs its full length wherever the first mismatch
// lies; only an empty or differently sized input returns early.
bool epaySafetyEquals(std::string_view received, std::string_view expected) {
  if (received.empty() || received.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < received.size(); ++i) {
    difference |= static_cast<unsigned char>(received[i] ^ expected[i]);
  }
  return difference == 0;
}

sdk::Outcome<sdk::Notification> EpayProvider::VerifyNotification(const sdk::Context&,
                                                                 const sdk::Config& settings,
                                                                 const sdk::Headers&,
                                                                 std::string_view body) {
  auto config = readEpayConfig(settings);
  if (!config) return sdk::fail(config.error());

  auto values = parseNotificationValues(body);
  if (!values) return sdk::fail(kUnreadableBody, values.error());
  // Sorting has put equal names side by side, so comparing neighbours finds every repeat. Only a
  // form can still hold one, as the JSON reader keeps just the last value of a name.
  for (size_t i = 1; i < values->size(); ++i) {
    if ((*values)[i].name() == (*values)[i - 1].name()) return sdk::fail(kDuplicateParameter);
  }
  const NotificationValues& params = *values;  // now one value per name

  if (config->pid != notificationField(params, "pid")) return sdk::fail(kMerchantMismatch);
  std::string orderNo = notificationField(params, "out_trade_no");
  std::string money = notificationField(params, "money");
  if (platform::isBlank(orderNo) || platform::isBlank(money)) return sdk::fail(kMissingOrderOrAmount);
  if (auto signature = verifySignature(*config, params); !signature) {
    return sdk::fail(signature.error());
  }
  auto amount = parseYuanToFen(money);
  if (!amount || *amount <= 0) return sdk::fail(kBadAmount);
  if (platform::trim(notificationField(params, "trade_status")) != kTradeSuccess) {
    return sdk::fail(kNotSuccessful);
  }
  std::string tradeNo = firstNonEmpty(
      {notificationField(params, "trade_no"), notificationField(params, "api_trade_no")});
  if (tradeNo.empty()) return sdk::fail(kMissingTradeNo);
  platform::Instant paidAt = parseEpayTime(firstNonEmpty(
      {notificationField(params, "endtime"), notificationField(params, "gmt_payment")}));

  // notifyId is a view into notifyText, which therefore has to stay a named variable until the
  // result is built.
  std::string notifyText = notificationField(params, "notify_id");
  std::string_view notifyId = platform::trim(notifyText);
  // A blank notify_id makes the trade number the event id, so repeated notices of one trade then
  // share it.
  return sdk::Notification{
      .EventID = notifyId.empty() ? tradeNo : std::string(notifyId),
      .result = sdk::Result{
          .MerchantOrderNo = orderNo,
          .ProviderTradeNo = tradeNo,
          .ProviderStatus = std::string(kTradeSuccess),
          .AmountFen = *amount,
          .Currency = "CNY",
          .Paid = true,
          .Closed = false,
          .PaidAt = paidAt,
      },
  };
}

}  // namespace plugins
