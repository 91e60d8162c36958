// Epay configuration: the record read once per request, ValidateConfig, and the single settings.
#include "epay_config.h"

#include <string_view>

#include "epay.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plugins {
namespace {

constexpr char kMissingPid[] = "易支付配置缺少商户号 pid";
constexpr char kBadVersion[] = "易支付 version 必须是 0 或 1";
constexpr char kMissingV1Key[] = "易支付 V1 配置缺少商户密钥 key";
constexpr char kMissingV2Keys[] = "易支付 V2 配置缺少 privateKey 或 platformPublicKey";
constexpr char kBadPrivateKey[] = "易支付商户私钥无效: ";
constexpr char kBadPublicKey[] = "易支付平台公钥无效: ";
constexpr char kMissingGateway[] = "易支付配置缺少支付网关 gateway";
constexpr char kBadGateway[] = "易支付网关必须是有效的 HTTP(S) 根地址";

std::string_view trimmedValue(const sdk::Config& settings, std::string_view key) {
  return platform::trim(sdk::configValue(settings, key));
}

// The trimmed value, or the default when it is blank.
std::string valueOr(const sdk::Config& settings, std::string_view key, std::string_view fallback) {
  std::string_view value = trimmedValue(settings, key);
  return std::string(value.empty() ? fallback : value);
}

// A base URL the gateway requests can be appended to: http(s), a valid host (the rule the
// checkout check uses too), no user information, query or fragment. A bare "?" or "#" counts
// too: the paths appended to the base would land in the query or the fragment.
bool isGatewayBase(std::string_view text) {
  std::optional<platform::UrlParts> url = platform::splitURL(text);
  return url && (url->scheme == "http" || url->scheme == "https") && platform::hasValidHost(*url) &&
         !url->hasUserInfo && !url->hasQuery && !url->hasFragment;
}

// The gateway setting as epayGateway gives it, still inside the configuration.
sdk::Outcome<std::string_view> gatewayBase(const sdk::Config& settings) {
  std::string_view gateway = trimmedValue(settings, "gateway");
  if (gateway.empty()) return sdk::fail(kMissingGateway);
  if (!isGatewayBase(gateway)) return sdk::fail(kBadGateway);
  // The merchant's own text, not one rebuilt by the parser: capitals and escapes stay.
  return gateway.substr(0, gateway.find_last_not_of('/') + 1);
}

// The V2 keys, each parsed once here and used by the operation that needs it.
sdk::Status readRsaKeys(const sdk::Config& settings, EpayConfig& config) {
  if (trimmedValue(settings, "privateKey").empty() ||
      trimmedValue(settings, "platformPublicKey").empty()) {
    return sdk::fail(kMissingV2Keys);
  }
  auto privateKey = parseRSAPrivateKey(sdk::configValue(settings, "privateKey"));
  if (!privateKey) return sdk::fail(kBadPrivateKey, privateKey.error());
  auto publicKey = parseRSAPublicKey(sdk::configValue(settings, "platformPublicKey"));
  if (!publicKey) return sdk::fail(kBadPublicKey, publicKey.error());
  config.privateKey = std::move(*privateKey);
  config.platformPublicKey = std::move(*publicKey);
  return {};
}

}  // namespace

sdk::Outcome<EpayConfig> readEpayConfig(const sdk::Config& settings) {
  EpayConfig config;
  config.pid = trimmedValue(settings, "pid");
  if (config.pid.empty()) return sdk::fail(kMissingPid);
  const std::string version = epayVersion(settings);
  if (version == "0") {
    if (trimmedValue(settings, "key").empty()) return sdk::fail(kMissingV1Key);
    config.protocol = EpayProtocol::V1;
    config.key = sdk::configValue(settings, "key");
    config.queryKey = platform::trim(config.key);
  } else if (version == "1") {
    config.protocol = EpayProtocol::V2;
    if (auto keys = readRsaKeys(settings, config); !keys) return sdk::fail(keys.error());
  } else {
    return sdk::fail(kBadVersion);
  }
  auto gateway = gatewayBase(settings);
  if (!gateway) return sdk::fail(gateway.error());
  config.gateway = *gateway;
  config.payType = epayPayType(settings);
  config.device = epayDevice(settings);
  config.checkoutMode = epayCheckoutMode(settings);
  return config;
}

sdk::Status EpayProvider::ValidateConfig(const sdk::Config& settings) {
  if (auto config = readEpayConfig(settings); !config) return sdk::fail(config.error());
  return {};
}

std::string epayVersion(const sdk::Config& settings) { return valueOr(settings, "version", "0"); }

sdk::Outcome<std::string> epayGateway(const sdk::Config& settings) {
  auto gateway = gatewayBase(settings);
  if (!gateway) return sdk::fail(gateway.error());
  return std::string(*gateway);
}

std::string epayPayType(const sdk::Config& settings) { return valueOr(settings, "payType", "alipay"); }

std::string epayDevice(const sdk::Config& settings) { return valueOr(settings, "device", "pc"); }

std::string epayCheckoutMode(const sdk::Config& settings) {
  return trimmedValue(settings, "checkoutMode") == "qr_code" ? "qr_code" : "redirect";
}

}  // namespace plugins
