// The sandbox gateway's routes, order book, signature checks and notification delivery.
#include "sandbox.h"

#ifndef _WIN32
#include <arpa/inet.h>  // on Windows, httplib.h brings inet_pton
#endif
#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <variant>
#include <vector>

#include "payment-plugins/crypto.h"
#include "payment-plugins/epay.h"
#include "payment-plugins/readers.h"
#include "platform/base64.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/url.h"

namespace sandbox {
namespace {

using plugins::EpayParams;

// Serves a sandbox payment gateway over HTTP: signed V1 or V2 requests file orders, a payment
// action marks an order paid, and a signed notification goes to the order's notify URL. Orders are
// kept in memory under the merchant's order number; one mutex guards them, the queue of repeats
// and the stop flag. The first delivery runs within the payment request, and deliver() queues a
// repeat that a second thread sends through deliver() again, until the reply is "success", the
// waits run out or a newer payment action takes over. create() checks the settings, start()
// launches both threads and stop() joins them.
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
constexpr std::string_view kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kNotificationJsonType = "application/json";
constexpr size_t kMaxBodyBytes = 64 * 1024;
constexpr size_t kMaxOrders = 100000;
constexpr int64_t kTimestampWindowSeconds = 300;
constexpr size_t kMaxReplyShown = 200;
constexpr size_t kMaxDeliveriesLogged = 1000;  // per order; the oldest go first
// The only reply that ends the deliveries of a notification.
constexpr std::string_view kAcknowledged = "success";

// V1 answers success with code 1, V2 with code 0; both refuse with -1.
constexpr int64_t kV1Success = 1;
constexpr int64_t kV2Success = 0;
constexpr int64_t kRefused = -1;

// One member of a flat JSON answer.
struct Member {
  std::string_view name;
  // Text is held as a view, so its owner must live until jsonObject() has written it. Numbers have
  // to be int64_t.
  std::variant<std::string_view, int64_t> value;
};

std::string jsonObject(const std::vector<Member>& members) {
  platform::JsonWriter writer;
  writer.beginObject();
  for (const auto& member : members) {
    writer.key(member.name);
    if (const auto* text = std::get_if<std::string_view>(&member.value)) {
      writer.string(*text);
    } else {
      writer.integer(std::get<int64_t>(member.value));
    }
  }
  writer.endObject();
  return writer.text();
}

std::string refusal(std::string_view message) {
  return jsonObject({{"code", kRefused}, {"msg", message}});
}

// A missing parameter reads the same as an empty one. The view points into params and is valid
// only as long as they are.
std::string_view field(const EpayParams& params, std::string_view name) {
  auto it = params.find(name);
  return it == params.end() ? std::string_view() : std::string_view(it->second);
}

// Parameters of a form or query text, each given once.
std::expected<EpayParams, std::string> singleValues(std::string_view text) {
  auto values = plugins::parseNotificationValues(text);
  if (!values) return std::unexpected("请求参数无法解析");
  EpayParams params;
  for (const plugins::NotificationValue& value : *values) {
    std::string name(value.name());
    // A repeated name is refused because the map can hold only one value for it, and the signature
    // check and the order must work on the same one.
    if (params.contains(name)) return std::unexpected("参数重复 " + name);
    params.emplace(name, value.text());
  }
  return params;
}

std::expected<EpayParams, std::string> formParams(const httplib::Request& request) {
  // Media types ignore case, and the prefix test lets a suffix such as "; charset=UTF-8" through.
  std::string type = platform::asciiLower(request.get_header_value("Content-Type"));
  if (!type.starts_with(kFormType)) return std::unexpected("请求必须是 URL 编码的表单");
  return singleValues(request.body);
}

std::expected<EpayParams, std::string> queryParams(const httplib::Request& request) {
  size_t mark = request.target.find('?');
  // The text after the '?' is taken from the raw request target, so queries go through the same
  // parser and duplicate check as forms.
  if (mark == std::string::npos) return std::unexpected("缺少查询参数");
  return singleValues(std::string_view(request.target).substr(mark + 1));
}

// The compact form starts trade numbers, the long one is shown to merchants: 20250304050607
// against 2025-03-04 05:06:07.
std::string wallClock(const platform::Instant& instant, bool compact) {
  platform::CivilTime c = platform::civilOf(instant);
  char buffer[32];
  snprintf(buffer, sizeof buffer,
           compact ? "%04d%02d%02d%02d%02d%02d" : "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month,
           c.day, c.hour, c.minute, c.second);
  return buffer;
}

bool isSupportedPayType(std::string_view type) {
  return type == "alipay" || type == "wxpay" || type == "qqpay";
}

// A dotted IPv4 literal in 127.0.0.0/8, localhost, or the IPv6 loopback.
bool isLocalHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The URL with a query string added, after the query it already has.
std::string withQuery(std::string_view url, std::string_view query) {
  std::string out(url);
  // With the query "b=2", "/notify" becomes "/notify?b=2" and "/notify?a=1" becomes
  // "/notify?a=1&b=2".
  out += url.find('?') == std::string_view::npos ? '?' : '&';
  out += query;
  return out;
}

std::string jsonParams(const EpayParams& params) {
  platform::JsonWriter writer;
  writer.beginObject();
  for (const auto& [name, value] : params) {
    writer.key(name);
    // Values are written as strings, money included, so the receiver gets exactly the text that
    // was signed.
    writer.string(value);
  }
  writer.endObject();
  return writer.text();
}

std::string_view httpMethod(NotifyMethod method) {
  return method == NotifyMethod::Get ? "GET" : "POST";
}

// Empty for Get, whose parameters travel in the URL and which has no body to describe.
std::string_view contentType(NotifyMethod method) {
  switch (method) {
    case NotifyMethod::Form:
      return kFormType;
    case NotifyMethod::Json:
      return kNotificationJsonType;
    case NotifyMethod::Get:
      break;
  }
  return "";
}

// Both kinds of quotes are replaced as well, because the result is also placed inside attribute
// values.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<NotifyMethod> notifyMethodNamed(std::string_view name) {
  if (name == "get") return NotifyMethod::Get;
  if (name == "form") return NotifyMethod::Form;
  if (name == "json") return NotifyMethod::Json;
  return std::nullopt;
}

EpaySandbox::EpaySandbox(SandboxSettings settings)
    : settings_(std::move(settings)), server_(std::make_unique<httplib::Server>()) {}

// Destroying a std::thread that is still joinable ends the program, so both threads are joined
// first.
EpaySandbox::~EpaySandbox() { stop(); }

std::expected<std::unique_ptr<EpaySandbox>, std::string> EpaySandbox::create(
    SandboxSettings settings) {
  if (platform::isBlank(settings.pid) || settings.key.empty()) {
    return std::unexpected("the merchant id and the merchant key must not be empty");
  }
  // The parsed key is dropped: this only makes a bad key fail at creation. The settings keep the
  // text, which is parsed again where it is used.
  if (auto key = plugins::parseRSAPublicKey(settings.merchantPublicKey); !key) {
    return std::unexpected("merchant public key: " + key.error().text());
  }
  if (auto key = plugins::parseRSAPrivateKey(settings.gatewayPrivateKey); !key) {
    return std::unexpected("gateway private key: " + key.error().text());
  }
  std::unique_ptr<EpaySandbox> sandbox(new EpaySandbox(std::move(settings)));
  // Routes are set before the object is handed out, so start() has nothing left to register.
  sandbox->route();
  return sandbox;
}

std::expected<int, std::string> EpaySandbox::start(int port) {
  // A joinable serving thread is the mark of a running sandbox, here and in stop().
  if (thread_.joinable()) return std::unexpected("the sandbox is already serving");
  socket_t listening = INVALID_SOCKET;
  // The callback is there to catch the socket handle that listen() below needs. It replaces the
  // library's own, so it has to apply the default options itself.
  server_->set_socket_options([&listening](socket_t socket) {
    httplib::default_socket_options(socket);
    listening = socket;
  });
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    // This bind call answers only yes or no, while the one above gives the port; both results are
    // brought to a port number or a value that is not positive.
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port));
  // The server listens with a queue of 5, which drops connections when a load test's callers
  // come all at once; listening again on the bound socket lengthens the queue (Linux; elsewhere
  // it changes nothing).
  ::listen(listening, SOMAXCONN);
  // listen_after_bind() blocks for as long as the server runs, so it needs a thread of its own.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  redeliveryThread_ = std::thread([this] { redeliverUntilStopped(); });
  // stop() takes effect only once the server runs; until then connections wait in the backlog.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void EpaySandbox::stop() {
  // Makes a second call, or one without a start(), harmless; the destructor relies on that.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
  {
    // Setting the flag under the mutex keeps the redelivery thread from missing it between its
    // test of the flag and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  redeliveryWake_.notify_all();
  // A repeat already being sent is finished first, so this can take as long as one call to the
  // merchant.
  redeliveryThread_.join();
}

std::string EpaySandbox::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string EpaySandbox::payURL(const std::string& tradeNo) const {
  return url() + "/pay/" + tradeNo;
}

void EpaySandbox::route() {
  // Wraps a method that returns JSON text as a route handler. A refusal from such a method does
  // not change the HTTP status; callers see it by the code in the body.
  auto json = [this](std::string (EpaySandbox::*handler)(const httplib::Request&)) {
    return [this, handler](const httplib::Request& request, httplib::Response& response) {
      response.set_content((this->*handler)(request), std::string(kJsonType));
    };
  };
  server_->set_payload_max_length(kMaxBodyBytes);
  server_->Post("/mapi.php", json(&EpaySandbox::createV1));
  server_->Get("/api.php", json(&EpaySandbox::query));
  server_->Post("/api/pay/create", json(&EpaySandbox::createV2));
  server_->Get("/sandbox/deliveries", json(&EpaySandbox::deliveries));
  server_->Post("/sandbox/pay", [this](const httplib::Request& request,
                                       httplib::Response& response) { pay(request, response); });
  // The group captures one path segment, the trade number, which payPage() reads from matches[1].
  server_->Get(R"(/pay/([^/]+))",
               [this](const httplib::Request& request, httplib::Response& response) {
                 payPage(request, response);
               });
  auto acknowledge = [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kAcknowledged), "text/plain");
  };
  server_->Get("/sandbox/merchant-notify", acknowledge);
  server_->Post("/sandbox/merchant-notify", acknowledge);
  server_->set_error_handler([](const httplib::Request&, httplib::Response& response) {
    // Answers that already have a body, such as the 404 from payPage(), are kept; only bare errors
    // from the library get a text here.
    if (!response.body.empty()) return;
    std::string_view message = response.status == 404   ? "接口不存在"
                               : response.status == 413 ? "请求过大"
                                                        : "请求无效";
    response.set_content(refusal(message), std::string(kJsonType));
  });
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content(refusal("网关内部错误"), std::string(kJsonType));
      });
}

// Files an order, or finds the one already filed under the same number, and gives its trade
// number. Both callers check the signature first, so a request that fails it leaves no order
// behind.
std::expected<std::string, std::string> EpaySandbox::fileOrder(const EpayParams& params,
                                                               Protocol protocol) {
  // return_url and param are not in this list: an order without them is stored with empty texts.
  for (std::string_view name : {"type", "out_trade_no", "notify_url", "name", "money"}) {
    if (platform::isBlank(field(params, name))) {
      return std::unexpected("缺少参数 " + std::string(name));
    }
  }
  std::string type(field(params, "type"));
  if (!isSupportedPayType(type)) return std::unexpected("不支持的支付方式 " + type);
  // Amounts are kept as whole fen, 1.50 yuan as 150, so the comparison with an earlier order is
  // exact.
  auto amount = plugins::parseYuanToFen(field(params, "money"));
  if (!amount || *amount <= 0) return std::unexpected("金额不合法");

  std::string outTradeNo(field(params, "out_trade_no"));
  platform::Instant now = settings_.now();
  // Held from the lookup to the insertion, so two requests with the same order number at the same
  // time cannot both make an order.
  std::lock_guard lock(mutex_);
  if (auto it = orders_.find(outTradeNo); it != orders_.end()) {
    // A repeated request for the same order gets the same trade; another amount is refused.
    if (it->second.amountFen != *amount) return std::unexpected("订单号已存在且金额不一致");
    return it->second.tradeNo;
  }
  // Tested after the lookup, so repeated requests for known orders still get their trade number
  // when the book is full.
  if (orders_.size() >= kMaxOrders) return std::unexpected("沙箱订单数已达上限");
  char counter[16];
  // Five digits follow the fourteen of the time, as in 2025030405060700001. The counter wraps
  // after 100000 values, which is also the limit on orders, so trade numbers stay distinct even if
  // the clock stands still.
  snprintf(counter, sizeof counter, "%05lld", static_cast<long long>(++tradeCounter_ % 100000));
  Order order{.tradeNo = wallClock(now, true) + counter,
              .outTradeNo = outTradeNo,
              .type = type,
              .name = std::string(field(params, "name")),
              .amountFen = *amount,
              .notifyURL = std::string(field(params, "notify_url")),
              .returnURL = std::string(field(params, "return_url")),
              .param = std::string(field(params, "param")),
              .protocol = protocol,
              .addTime = wallClock(now, false)};
  // Taken before the order is moved into the map.
  std::string tradeNo = order.tradeNo;
  orders_.emplace(outTradeNo, std::move(order));
  return tradeNo;
}

std::string EpaySandbox::createV1(const httplib::Request& request) {
  auto params = formParams(request);
  if (!params) return refusal(params.error());
  if (field(*params, "pid") != settings_.pid) return refusal("商户不存在");
  if (field(*params, "sign_type") != "MD5") return refusal("签名类型不支持");
  if (!plugins::epaySafetyEquals(field(*params, "sign"),
                                 plugins::epayMD5Sign(*params, settings_.key))) {
    return refusal("签名校验失败");
  }
  auto tradeNo = fileOrder(*params, Protocol::V1);
  if (!tradeNo) return refusal(tradeNo.error());
  // WeChat Pay is paid by scanning a code; the other types send the payer to a page.
  if (field(*params, "type") == "wxpay") {
    return jsonObject({{"code", kV1Success},
                       {"msg", "success"},
                       {"trade_no", *tradeNo},
                       {"qrcode", "weixin://wxpay/bizpayurl?pr=" + *tradeNo}});
  }
  return jsonObject({{"code", kV1Success},
                     {"msg", "success"},
                     {"trade_no", *tradeNo},
                     {"payurl", payURL(*tradeNo)}});
}

std::string EpaySandbox::createV2(const httplib::Request& request) {
  auto params = formParams(request);
  if (!params) return refusal(params.error());
  if (field(*params, "pid") != settings_.pid) return refusal("商户不存在");
  std::string_view stamp = field(*params, "timestamp");
  int64_t seconds = 0;
  auto [end, error] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), seconds);
  int64_t now = settings_.now().unixSeconds;
  // The limits themselves are allowed: at time 1000 the stamps 700 and 1300 pass, 699 and 1301 do
  // not. The end is compared so that digits followed by other text are refused.
  if (stamp.empty() || error != std::errc() || end != stamp.data() + stamp.size() ||
      seconds < now - kTimestampWindowSeconds || seconds > now + kTimestampWindowSeconds) {
    return refusal("时间戳无效或已过期");
  }
  if (field(*params, "sign_type") != "RSA") return refusal("签名类型不支持");
  auto key = plugins::parseRSAPublicKey(settings_.merchantPublicKey);
  // create() has already parsed this key, but a failed parse is still treated as a failed check,
  // since key must hold a value before it is dereferenced.
  if (!key ||
      !plugins::rsaSHA256Verify(**key, plugins::epayCanonical(*params), field(*params, "sign"))) {
    return refusal("签名校验失败");
  }
  std::string method(field(*params, "method"));
  // Both accepted methods get the same answer, a link to the payment page with the pay type
  // "jump".
  if (method != "jump" && method != "web") return refusal("不支持的接口类型 " + method);
  auto tradeNo = fileOrder(*params, Protocol::V2);
  if (!tradeNo) return refusal(tradeNo.error());
  return jsonObject({{"code", kV2Success},
                     {"msg", "success"},
                     {"trade_no", *tradeNo},
                     {"pay_type", "jump"},
                     {"pay_info", payURL(*tradeNo)}});
}

std::string EpaySandbox::query(const httplib::Request& request) {
  auto params = queryParams(request);
  if (!params) return refusal(params.error());
  if (field(*params, "act") != "order") {
    return refusal("不支持的操作 " + std::string(field(*params, "act")));
  }
  // One message covers a wrong id and a wrong key, so the answer does not tell which of them was
  // wrong.
  if (field(*params, "pid") != settings_.pid ||
      !plugins::epaySafetyEquals(field(*params, "key"), settings_.key)) {
    return refusal("商户号或密钥错误");
  }
  // Held until the JSON text is built, because the members below are views into the stored order.
  std::lock_guard lock(mutex_);
  auto it = orders_.find(field(*params, "out_trade_no"));
  if (it == orders_.end()) return refusal("订单号不存在");
  const Order& order = it->second;
  // Needs a name of its own: a view of a temporary string would dangle before jsonObject() reads
  // it.
  std::string money = plugins::formatEpayAmount(order.amountFen);
  std::vector<Member> members{{"code", kV1Success},        {"msg", "查询订单号成功！"},
                              {"trade_no", order.tradeNo}, {"out_trade_no", order.outTradeNo},
                              {"type", order.type},        {"pid", settings_.pid},
                              {"addtime", order.addTime}};
  // The end time exists only after payment, so an unpaid order is answered without that member.
  if (order.paid) members.push_back({"endtime", order.endTime});
  members.insert(members.end(),
                 {{"name", order.name}, {"money", money}, {"status", int64_t{order.paid ? 1 : 0}}});
  return jsonObject(members);
}

// Builds the signed parameters for the notification and for the payer's way back to the shop. It
// takes no lock, and it needs a paid order, since endtime and notify_id are set by markPaid().
std::expected<EpayParams, std::string> EpaySandbox::notificationParams(const Order& order) const {
  EpayParams params{{"pid", settings_.pid},
                    {"trade_no", order.tradeNo},
                    {"out_trade_no", order.outTradeNo},
                    {"type", order.type},
                    {"name", order.name},
                    {"money", plugins::formatEpayAmount(order.amountFen)},
                    {"trade_status", "TRADE_SUCCESS"},
                    {"param", order.param},
                    {"endtime", order.endTime},
                    {"notify_id", order.notifyId}};
  if (order.protocol == Protocol::V1) {
    // The right side of an assignment is evaluated first, so the signature is computed before the
    // "sign" entry exists; sign_type is likewise added afterwards.
    params["sign"] = plugins::epayMD5Sign(params, settings_.key);
    params["sign_type"] = "MD5";
  } else {
    // Set before signing so that the signature is computed with it in place. It is the time of
    // payment, not of sending, so parameters built again later carry the same stamp.
    params["timestamp"] = std::to_string(order.paidUnixSeconds);
    auto sign = plugins::epayRSASign(params, settings_.gatewayPrivateKey);
    if (!sign) return std::unexpected(sign.error().text());
    params["sign"] = std::move(*sign);
    params["sign_type"] = "RSA";
  }
  return params;
}

std::expected<EpaySandbox::PayRequest, std::string> EpaySandbox::readPayRequest(
    const httplib::Request& request) const {
  auto params = formParams(request);
  if (!params) return std::unexpected(params.error());
  std::string_view pid = field(*params, "pid");
  // The id is checked only when given, because the form on the checkout page sends none.
  if (!pid.empty() && pid != settings_.pid) return std::unexpected("商户不存在");
  PayRequest wanted{.outTradeNo = std::string(field(*params, "out_trade_no")),
                    .method = settings_.notifyMethod,
                    .tamper = field(*params, "tamper") == "1",
                    .checkout = field(*params, "checkout") == "1"};
  // Without this parameter the method from the settings stays in place; an unknown name is refused
  // rather than replaced by the default.
  if (std::string_view name = field(*params, "notify_method"); !name.empty()) {
    auto named = notifyMethodNamed(name);
    if (!named) return std::unexpected("不支持的通知方式 " + std::string(name));
    wanted.method = *named;
  }
  return wanted;
}

std::expected<EpaySandbox::Payment, std::string> EpaySandbox::markPaid(
    std::string_view outTradeNo) {
  std::lock_guard lock(mutex_);
  auto it = orders_.find(outTradeNo);
  if (it == orders_.end()) return std::unexpected("订单号不存在");
  Order& filed = it->second;
  // Only the first payment sets the time and the notification id. Later actions keep them, so a
  // merchant can recognise the same notification.
  if (!filed.paid) {
    platform::Instant now = settings_.now();
    filed.paid = true;
    filed.endTime = wallClock(now, false);
    filed.paidUnixSeconds = now.unixSeconds;
    filed.notifyId = "N" + filed.tradeNo;
  }
  // A payment action on a paid order delivers its notification once more and starts the
  // schedule afresh, as a gateway's "notify again" button does.
  filed.redeliveryDue = false;
  // Raising the round makes earlier deliveries stale: the redelivery thread drops queued ones from
  // an older round, and deliver() plans no repeat for them.
  return Payment{.order = filed, .round = ++filed.round};
}

void EpaySandbox::pay(const httplib::Request& request, httplib::Response& response) {
  auto answer = [&response](const std::string& text) {
    response.set_content(text, std::string(kJsonType));
  };
  auto wanted = readPayRequest(request);
  if (!wanted) return answer(refusal(wanted.error()));
  auto payment = markPaid(wanted->outTradeNo);
  if (!payment) return answer(refusal(payment.error()));
  const Order& order = payment->order;
  // Has to follow markPaid(), which fills in the end time and the notification id that are signed
  // here.
  auto signedParams = notificationParams(order);
  if (!signedParams) return answer(refusal("通知签名失败: " + signedParams.error()));
  // One encoder serves the genuine and the altered parameters, so both go out in the same format.
  auto encode = [method = wanted->method](const EpayParams& notification) {
    return method == NotifyMethod::Json ? jsonParams(notification)
                                        : plugins::epayFormEncode(notification);
  };
  Call call{.outTradeNo = order.outTradeNo,
            .method = wanted->method,
            .notifyURL = order.notifyURL,
            .payload = encode(*signedParams)};
  // "tamper" stands for a forger on the way: the first call carries an amount altered after
  // signing; the repeated deliveries are genuine.
  if (wanted->tamper) {
    EpayParams altered = *signedParams;
    // Two amounts are needed so that the altered one always differs: 0.01 becomes 0.02, anything
    // else becomes 0.01. The signature is left as it was.
    altered["money"] = altered["money"] == "0.01" ? "0.02" : "0.01";
    call.tamperedPayload = encode(altered);
  }
  // Waits for the merchant's reply, so that the answer below can report it. No lock may be held
  // here, since deliver() takes the mutex itself.
  Delivery delivery = deliver(call, payment->round, 0);
  if (wanted->checkout) {
    // Status 303 makes the browser fetch the page with GET after its POST, and the page then shows
    // the order as paid.
    response.set_redirect("/pay/" + order.tradeNo, 303);
    return;
  }
  std::string returnLink = order.returnURL.empty()
                               ? ""
                               : withQuery(order.returnURL, plugins::epayFormEncode(*signedParams));
  // The notification shown is always the genuine payload, even when the delivery carried the
  // altered one.
  answer(jsonObject({{"code", kV1Success},
                     {"msg", "success"},
                     {"trade_no", order.tradeNo},
                     {"out_trade_no", order.outTradeNo},
                     {"notify_url", order.notifyURL},
                     {"notify_method", httpMethod(wanted->method)},
                     {"notify_content_type", contentType(wanted->method)},
                     {"notification", call.payload},
                     {"notification_base64", platform::encodeBase64(call.payload)},
                     {"notify_status", int64_t{delivery.status}},
                     {"notify_reply", delivery.reply},
                     {"return_url", returnLink}}));
}

// Makes one call, logs it and plans the next. delaysUsed counts the waits already spent in this
// round: 0 for the call from pay(), then the index carried by the queued repeat.
EpaySandbox::Delivery EpaySandbox::deliver(const Call& call, int64_t round, size_t delaysUsed) {
  Delivery delivery{.time = platform::formatRFC3339(settings_.now()).value_or(""),
                    .method = call.method,
                    .tampered = call.tamperedPayload.has_value()};
  const std::string& payload = call.tamperedPayload ? *call.tamperedPayload : call.payload;
  std::string_view notifyURL = platform::trim(call.notifyURL);
  auto parts = platform::splitURL(notifyURL);
  // A URL the sandbox will never call is not worth calling again.
  bool repeatable = parts && parts->scheme == "http" && isLocalHost(parts->host);
  if (!repeatable) {
    delivery.reply = "not delivered: the sandbox delivers only to http URLs on this machine";
  } else {
    platform::HttpRequest request{.method = std::string(httpMethod(call.method))};
    if (call.method == NotifyMethod::Get) {
      request.url = withQuery(notifyURL, payload);
    } else {
      request.url = std::string(notifyURL);
      request.headers = {{"Content-Type", std::string(contentType(call.method))}};
      request.body = payload;
    }
    // No lock is held during the call. A merchant may query the order before replying, and that
    // query needs the same mutex.
    platform::HttpClient client(
        {.timeout = settings_.notifyTimeout, .maxBodyBytes = kMaxReplyShown});
    auto answer = client.send(platform::Context{}, request);
    if (!answer) {
      delivery.reply = "not delivered: " + answer.error();
    } else {
      delivery.status = answer->status;
      delivery.reply = answer->body.substr(0, kMaxReplyShown);
    }
  }

  std::lock_guard lock(mutex_);
  auto it = orders_.find(call.outTradeNo);
  if (it == orders_.end()) return delivery;
  Order& order = it->second;
  // Drops the oldest entry before adding one, so the log of an order stays at 1000 entries at
  // most.
  if (order.deliveries.size() >= kMaxDeliveriesLogged) {
    order.deliveries.erase(order.deliveries.begin());
  }
  order.deliveries.push_back(delivery);
  // The call is logged in any case, but one from an older round must not change redeliveryDue or
  // queue a repeat beside the newer schedule.
  if (order.round != round) return delivery;  // a later payment action took over
  const auto& delays = settings_.redeliveryDelays;
  // With waits of 1, 2 and 4 seconds, the calls with 0, 1 and 2 waits used each plan another; the
  // fourth call has used 3, equal to the size, and ends the round. The reply text decides, not the
  // HTTP status.
  order.redeliveryDue =
      repeatable && delivery.reply != kAcknowledged && delaysUsed < delays.size() && !stopping_;
  if (order.redeliveryDue) {
    Call again = call;
    again.tamperedPayload.reset();
    redeliveries_.push_back({.due = std::chrono::steady_clock::now() + delays[delaysUsed],
                             .round = round,
                             .delayIndex = delaysUsed + 1,
                             .call = std::move(again)});
    // The new repeat may be due before the one the thread is waiting for, so it has to look again.
    redeliveryWake_.notify_all();
  }
  return delivery;
}

// Sends queued repeats one after another, so a slow merchant holds up the ones behind it. Each
// wait is followed by a fresh look at the flag and the queue, which makes early or needless
// wake-ups harmless.
void EpaySandbox::redeliverUntilStopped() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The queue is in order of arrival, not of due time, since the waits differ, so the earliest
    // entry is searched for each time.
    auto next =
        std::min_element(redeliveries_.begin(), redeliveries_.end(),
                         [](const Redelivery& a, const Redelivery& b) { return a.due < b.due; });
    if (next == redeliveries_.end()) {
      redeliveryWake_.wait(lock);
      continue;
    }
    if (next->due > std::chrono::steady_clock::now()) {
      redeliveryWake_.wait_until(lock, next->due);
      continue;
    }
    // Taken out before the lock is released, because another thread may then add to the queue and
    // make the iterator invalid.
    Redelivery due = std::move(*next);
    redeliveries_.erase(next);
    auto it = orders_.find(due.call.outTradeNo);
    // A payment action made since this repeat was queued has raised the round and sent its own
    // notification, so this one is dropped.
    if (it == orders_.end() || it->second.round != due.round) continue;
    // deliver() locks the same mutex, so calling it with the lock held would block this thread for
    // good.
    lock.unlock();
    deliver(due.call, due.round, due.delayIndex);
    lock.lock();
  }
}

std::string EpaySandbox::deliveries(const httplib::Request& request) {
  auto params = queryParams(request);
  if (!params) return refusal(params.error());
  // Covers the writing as well, since the order and its log are read in place and a delivery could
  // add to the log meanwhile.
  std::lock_guard lock(mutex_);
  auto it = orders_.find(field(*params, "out_trade_no"));
  if (it == orders_.end()) return refusal("订单号不存在");
  const Order& order = it->second;
  platform::JsonWriter writer;
  writer.beginObject();
  writer.key("code");
  writer.integer(kV1Success);
  writer.key("msg");
  writer.string("success");
  writer.key("out_trade_no");
  writer.string(order.outTradeNo);
  writer.key("redelivery_due");
  // Stays true while a queued repeat is being sent, as deliver() updates it only after the call. A
  // caller can poll until it turns false to see that the round is over.
  writer.boolean(order.redeliveryDue);
  writer.key("deliveries");
  writer.beginArray();
  for (const Delivery& delivery : order.deliveries) {
    writer.beginObject();
    writer.key("time");
    writer.string(delivery.time);
    writer.key("method");
    writer.string(httpMethod(delivery.method));
    writer.key("content_type");
    writer.string(contentType(delivery.method));
    writer.key("tampered");
    writer.boolean(delivery.tampered);
    writer.key("status");
    writer.integer(delivery.status);
    writer.key("reply");
    writer.string(delivery.reply);
    writer.endObject();
  }
  writer.endArray();
  writer.endObject();
  return writer.text();
}

void EpaySandbox::payPage(const httplib::Request& request, httplib::Response& response) {
  std::string tradeNo = request.matches.size() > 1 ? std::string(request.matches[1]) : "";
  std::optional<Order> found;
  {
    std::lock_guard lock(mutex_);
    // Orders are stored under the merchant's number while the page is asked for by trade number,
    // hence the search through all of them. The match is copied so that the page can be built and
    // signed without the lock.
    for (const auto& [outTradeNo, order] : orders_) {
      if (order.tradeNo == tradeNo) found = order;
    }
  }
  if (!found) {
    response.status = 404;
    response.set_content(refusal("订单号不存在"), std::string(kJsonType));
    return;
  }
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Epay sandbox</title></head>"
      "<body><h1>Epay sandbox checkout</h1><p>" +
      htmlEscape(found->name) + "</p><p>" + plugins::formatEpayAmount(found->amountFen) +
      " CNY, trade " + htmlEscape(found->tradeNo) + (found->paid ? ", paid" : ", unpaid") + "</p>";
  if (!found->paid) {
    // The hidden checkout field makes pay() send the browser back to this page instead of
    // answering with JSON.
    page +=
        "<form method=\"post\" action=\"/sandbox/pay\"><input type=\"hidden\" "
        "name=\"out_trade_no\" value=\"" +
        htmlEscape(found->outTradeNo) +
        "\"><input type=\"hidden\" name=\"checkout\" value=\"1\"><button>Pay</button></form>";
  } else if (auto parts = platform::splitURL(platform::trim(found->returnURL));
             parts && (parts->scheme == "http" || parts->scheme == "https")) {
    // The payer goes back to the shop with the signed parameters of the notification.
    auto signedParams = notificationParams(*found);
    // If signing fails, the page is still shown, only without the link.
    if (signedParams) {
      page += "<p><a href=\"" +
              htmlEscape(withQuery(platform::trim(found->returnURL),
                                   plugins::epayFormEncode(*signedParams))) +
              "\">Return to the merchant</a></p>";
    }
  }
  page += "</body></html>";
  response.set_content(page, "text/html; charset=utf-8");
}

}  // namespace sandbox
