// Epay gateway transport: the form POST and the GET, the form encoding, and answer decoding.
#include "epay_transport.h"

#include <string_view>

#include "epay.h"
#include "platform/form.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plugins {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::string_view kInvalidRequestURL = "cannot build the gateway request: invalid URL";
constexpr std::string_view kNotAnObject = "the JSON value is not an object";

// The coded failures of an exchange, in the order in which they are checked. Statuses from 500
// up are the gateway's own failure, worth a later try; the others are not.
constexpr sdk::ErrorKind kTransportFailed{"epay_transport_error", "易支付网络请求失败", true};
constexpr sdk::ErrorKind kAnswerTooLarge{"epay_response_too_large", "易支付响应过大", false};
constexpr sdk::ErrorKind kBodyUnreadable{"epay_response_read_error", "读取易支付响应失败", true};
constexpr sdk::ErrorKind kClientStatus{"epay_http_error", "易支付 HTTP 状态异常", false};
constexpr sdk::ErrorKind kServerStatus{kClientStatus.Code, kClientStatus.Message, true};
constexpr sdk::ErrorKind kNotJSON{"epay_response_parse_error", "易支付响应不是有效 JSON", true};
constexpr sdk::ErrorKind kContentAfterObject{kNotJSON.Code, "易支付响应包含多余内容", false};

// The request, unless its URL does not parse. The URL stays out of the message: an order
// query carries the merchant key in it.
sdk::Outcome<platform::HttpRequest> buildRequest(std::string method, std::string url) {
  if (!platform::splitURL(url)) return sdk::fail(kInvalidRequestURL);
  return platform::HttpRequest{.method = std::move(method), .url = std::move(url)};
}

}  // namespace

std::string_view epayField(const EpayResponse& response, std::string_view name) {
  auto it = response.find(name);
  return it == response.end() ? std::string_view() : std::string_view(it->second);
}

std::string epayFormEncode(const EpayParams& params) { return platform::encodeForm(params); }

std::string epayString(const platform::JsonValue& value) {
  switch (value.kind) {
    case platform::JsonValue::Kind::Number:
      return value.text;
    case platform::JsonValue::Kind::String:
      return std::string(platform::trim(value.text));
    default:
      return {};
  }
}

sdk::Outcome<EpayResponse> epayJSONResponse(const platform::HttpResponse& answer) {
  const int status = answer.status;
  std::string_view body = answer.body;
  // Reading stops at the first byte beyond the bound, so a fault after it is never seen.
  if (body.size() > kMaxAnswerBytes) return sdk::fail(kAnswerTooLarge);
  if (answer.bodyError) return sdk::fail(kBodyUnreadable, sdk::Error::plain(*answer.bodyError));
  if (status < 200 || status > 299) {
    const sdk::ErrorKind& kind = status >= 500 ? kServerStatus : kClientStatus;
    return sdk::fail(kind, std::string(kind.Message) + ": " + std::to_string(status));
  }
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());

  size_t consumed = 0;
  // A member's array or object reads as empty text: what it holds is checked, never kept.
  auto document = platform::parseJsonPrefix(body, consumed, {.keepDepth = 1});
  if (!document) return sdk::fail(kNotJSON, sdk::Error::plain(document.error()));
  if (document->kind != platform::JsonValue::Kind::Object && !document->isNull()) {
    return sdk::fail(kNotJSON, sdk::Error::plain(std::string(kNotAnObject)));
  }
  if (!platform::isJsonSpace(body.substr(consumed))) return sdk::fail(kContentAfterObject);

  EpayResponse response;
  for (const auto& [name, value] : document->members) response[name] = epayString(value);
  return response;
}

sdk::Outcome<EpayResponse> EpayProvider::postForm(const sdk::Context& ctx,
                                                  const EpayConfig& config, std::string_view path,
                                                  const EpayParams& params) {
  auto request = buildRequest("POST", std::string(config.gateway) + std::string(path));
  if (!request) return sdk::fail(request.error());
  request->headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request->body = epayFormEncode(params);
  return exchange(ctx, std::move(*request));
}

sdk::Outcome<EpayResponse> EpayProvider::getJSON(const sdk::Context& ctx, const std::string& url) {
  auto request = buildRequest("GET", url);
  if (!request) return sdk::fail(request.error());
  return exchange(ctx, std::move(*request));
}

sdk::Outcome<EpayResponse> EpayProvider::exchange(const sdk::Context& ctx,
                                                  platform::HttpRequest request) {
  auto answer = client_.send(ctx, request);
  if (!answer) return sdk::fail(kTransportFailed, sdk::Error::plain(answer.error()));
  return epayJSONResponse(*answer);
}

}  // namespace plugins
