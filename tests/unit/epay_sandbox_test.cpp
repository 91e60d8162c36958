// Tests of the sandbox gateway, served in-process on 127.0.0.1 and called over real HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "payment-plugins/crypto.h"
#include "payment-plugins/epay.h"
#include "payment-plugins/readers.h"
#include "platform/base64.h"
#include "platform/http_client.h"
#include "platform/instant.h"
#include "platform/json.h"
#include "keys.h"
#include "sandbox.h"
#include "support/fixtures.h"
#include "support/test_gateway.h"

namespace {

using plugins::epayField;
using plugins::EpayParams;
using plugins::EpayResponse;

constexpr std::string_view kPid = "1001";
constexpr std::string_view kKey = "sandbox-key";
// 2024-06-01 12:30:45 at +08:00.
constexpr int64_t kNowSeconds = 1717216245;
constexpr int32_t kChinaOffset = 8 * 3600;

// One delivery of the sandbox's delivery log.
struct LoggedDelivery {
  std::string method, contentType, reply;
  bool tampered = false;
  int64_t status = 0;
};

class EpaySandboxTest : public ::testing::Test {
 protected:
  void SetUp() override { startSandbox(sandbox::NotifyMethod::Get); }

  // Replaces the sandbox with one whose merchant gets notifications by the given method. The
  // redelivery waits are short so that tests see a whole schedule.
  void startSandbox(sandbox::NotifyMethod method) {
    if (sandbox_) sandbox_->stop();
    auto created = sandbox::EpaySandbox::create(sandbox::SandboxSettings{
        .pid = std::string(kPid),
        .key = std::string(kKey),
        .merchantPublicKey = readFixture("rsa2048_pub_spki.pem"),
        .gatewayPrivateKey = readFixture("gateway_rsa2048_pkcs8.pem"),
        .now =
            [this] {
              return platform::Instant{.unixSeconds = now_, .offsetSeconds = kChinaOffset};
            },
        .notifyTimeout = std::chrono::milliseconds(5000),
        .notifyMethod = method,
        .redeliveryDelays = {std::chrono::milliseconds(10), std::chrono::milliseconds(20),
                             std::chrono::milliseconds(30)}});
    ASSERT_TRUE(created) << created.error();
    sandbox_ = std::move(*created);
    auto port = sandbox_->start(0);
    ASSERT_TRUE(port) << port.error();
  }

  // The delivery log of an order once no redelivery is due any more.
  std::vector<LoggedDelivery> settledDeliveries(const std::string& orderNo) {
    for (int i = 0; i < 1000; ++i) {
      auto answer = client_.send(
          {}, {.method = "GET",
               .url = sandbox_->url() + "/sandbox/deliveries?out_trade_no=" + orderNo});
      EXPECT_TRUE(answer);
      if (!answer) return {};
      size_t consumed = 0;
      auto document = platform::parseJsonPrefix(answer->body, consumed);
      EXPECT_TRUE(document) << answer->body;
      if (!document) return {};
      auto member = [](const platform::JsonValue& object, std::string_view name) {
        for (const auto& [key, value] : object.members) {
          if (key == name) return value;
        }
        return platform::JsonValue{};
      };
      if (member(*document, "redelivery_due").boolean) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      std::vector<LoggedDelivery> log;
      for (const auto& item : member(*document, "deliveries").items) {
        log.push_back({.method = member(item, "method").text,
                       .contentType = member(item, "content_type").text,
                       .reply = member(item, "reply").text,
                       .tampered = member(item, "tampered").boolean,
                       .status = std::stoll(member(item, "status").text)});
        EXPECT_FALSE(member(item, "time").text.empty());
      }
      return log;
    }
    ADD_FAILURE() << "redeliveries of " << orderNo << " never ended";
    return {};
  }

  EpayResponse send(platform::HttpRequest request) {
    auto answer = client_.send(platform::Context{}, request);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    if (!answer) return {};
    auto decoded = plugins::epayJSONResponse(*answer);
    EXPECT_TRUE(decoded) << decoded.error().text() << "\n" << answer->body;
    return decoded.value_or(EpayResponse{});
  }

  EpayResponse post(const std::string& path, const std::string& body,
                    const std::string& contentType = "application/x-www-form-urlencoded") {
    return send({.method = "POST",
                 .url = sandbox_->url() + path,
                 .headers = {{"Content-Type", contentType}},
                 .body = body});
  }
  EpayResponse post(const std::string& path, const EpayParams& params) {
    return post(path, plugins::epayFormEncode(params));
  }
  EpayResponse get(const std::string& pathAndQuery) {
    return send({.method = "GET", .url = sandbox_->url() + pathAndQuery});
  }

  // A signed V1 order request.
  static EpayParams v1Order(const std::string& orderNo, const std::string& money,
                            const std::string& type = "alipay",
                            const std::string& notifyURL = "http://127.0.0.1:9/notify") {
    EpayParams params{{"pid", std::string(kPid)}, {"type", type},
                      {"out_trade_no", orderNo},  {"notify_url", notifyURL},
                      {"return_url", ""},         {"name", "Tea & Cake"},
                      {"money", money},           {"clientip", "0.0.0.0"},
                      {"device", "pc"},           {"sitename", orderNo}};
    params["sign"] = plugins::epayMD5Sign(params, kKey);
    params["sign_type"] = "MD5";
    return params;
  }

  // A V2 order request signed with the merchant's private key at the given time.
  static EpayParams v2Order(const std::string& orderNo, int64_t timestamp,
                            const std::string& notifyURL = "http://127.0.0.1:9/n") {
    EpayParams params{{"pid", std::string(kPid)}, {"type", "alipay"},
                      {"out_trade_no", orderNo},  {"notify_url", notifyURL},
                      {"name", "Plan"},           {"money", "88.00"},
                      {"method", "jump"},         {"timestamp", std::to_string(timestamp)}};
    auto sign = plugins::epayRSASign(params, readFixture("rsa2048_pkcs8.pem"));
    EXPECT_TRUE(sign);
    params["sign"] = sign.value_or("");
    params["sign_type"] = "RSA";
    return params;
  }

  std::string queryPath(const std::string& orderNo, const std::string& key = std::string(kKey)) {
    return "/api.php?" + plugins::epayFormEncode({{"act", "order"},
                                                  {"pid", std::string(kPid)},
                                                  {"key", key},
                                                  {"out_trade_no", orderNo}});
  }

  // The notification parameters of a paid order, each given once.
  static EpayParams notificationParams(const EpayResponse& payAnswer) {
    auto body = platform::decodeBase64(epayField(payAnswer, "notification_base64"));
    EXPECT_TRUE(body);
    EXPECT_EQ(body.value_or(""), epayField(payAnswer, "notification"));
    auto values = plugins::parseNotificationValues(body.value_or(""));
    EXPECT_TRUE(values);
    EpayParams params;
    for (const plugins::NotificationValue& value : values.value_or(plugins::NotificationValues{})) {
      EXPECT_EQ(params.count(std::string(value.name())), 0u) << value.name();
      params[std::string(value.name())] = value.text();
    }
    return params;
  }

  int64_t now_ = kNowSeconds;
  platform::HttpClient client_{platform::HttpClientOptions{.timeout = std::chrono::seconds(10)}};
  std::unique_ptr<sandbox::EpaySandbox> sandbox_;
};

TEST_F(EpaySandboxTest, V1OrderAnswersATradeAndAPayPageOfTheSandbox) {
  EpayResponse answer = post("/mapi.php", v1Order("A1", "19.90"));
  EXPECT_EQ(epayField(answer, "code"), "1");
  std::string tradeNo(epayField(answer, "trade_no"));
  EXPECT_TRUE(tradeNo.starts_with("20240601123045")) << tradeNo;
  EXPECT_EQ(epayField(answer, "payurl"), sandbox_->url() + "/pay/" + tradeNo);
  EXPECT_EQ(epayField(answer, "qrcode"), "");

  auto page = client_.send({}, {.method = "GET", .url = sandbox_->url() + "/pay/" + tradeNo});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Tea &amp; Cake"), std::string::npos) << page->body;
}

TEST_F(EpaySandboxTest, V1WeChatOrderAnswersQRCodeContent) {
  EpayResponse answer = post("/mapi.php", v1Order("A1", "5", "wxpay"));
  EXPECT_EQ(epayField(answer, "code"), "1");
  EXPECT_EQ(epayField(answer, "qrcode"),
            "weixin://wxpay/bizpayurl?pr=" + std::string(epayField(answer, "trade_no")));
  EXPECT_EQ(epayField(answer, "payurl"), "");
}

TEST_F(EpaySandboxTest, V1RefusesWhatAGatewayRefuses) {
  auto resigned = [](EpayParams params) {
    params["sign"] = plugins::epayMD5Sign(params, kKey);
    return params;
  };
  auto with = [](EpayParams params, const std::string& name, const std::string& value) {
    params[name] = value;
    return params;
  };
  EpayParams good = v1Order("A1", "1.00");
  struct Case {
    std::string name;
    std::string body;
    std::string msg;
    std::string contentType = "application/x-www-form-urlencoded";
  };
  std::vector<Case> cases{
      {"signed with another key",
       plugins::epayFormEncode(with(good, "sign", plugins::epayMD5Sign(good, "other-key"))),
       "签名校验失败"},
      {"amount changed after signing", plugins::epayFormEncode(with(good, "money", "2.00")),
       "签名校验失败"},
      {"upper-case signature",
       plugins::epayFormEncode(with(good, "sign", "ABCDEF0123456789ABCDEF0123456789")),
       "签名校验失败"},
      {"no signature type", plugins::epayFormEncode(with(good, "sign_type", "")), "签名类型不支持"},
      {"unknown merchant", plugins::epayFormEncode(resigned(with(good, "pid", "1002"))),
       "商户不存在"},
      {"zero amount", plugins::epayFormEncode(resigned(with(good, "money", "0.00"))), "金额不合法"},
      {"three fraction digits", plugins::epayFormEncode(resigned(with(good, "money", "1.005"))),
       "金额不合法"},
      {"amount not a number", plugins::epayFormEncode(resigned(with(good, "money", "abc"))),
       "金额不合法"},
      {"no order number", plugins::epayFormEncode(resigned(with(good, "out_trade_no", ""))),
       "缺少参数 out_trade_no"},
      {"unknown pay type", plugins::epayFormEncode(resigned(with(good, "type", "bank"))),
       "不支持的支付方式 bank"},
      {"repeated parameter", plugins::epayFormEncode(good) + "&pid=1001", "参数重复 pid"},
      {"broken escape", plugins::epayFormEncode(good) + "&x=%zz", "请求参数无法解析"},
      {"empty body", "", "请求参数无法解析"},
      {"JSON content type", plugins::epayFormEncode(good), "请求必须是 URL 编码的表单",
       "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EpayResponse answer = post("/mapi.php", c.body, c.contentType);
    EXPECT_EQ(epayField(answer, "code"), "-1");
    EXPECT_EQ(epayField(answer, "msg"), c.msg);
    EXPECT_EQ(epayField(answer, "trade_no"), "");
  }
  // None of them filed an order.
  EXPECT_EQ(epayField(get(queryPath("A1")), "msg"), "订单号不存在");
}

TEST_F(EpaySandboxTest, RepeatedOrderNumberGivesTheSameTradeOnlyForTheSameAmount) {
  std::string first(epayField(post("/mapi.php", v1Order("A1", "1.00")), "trade_no"));
  EXPECT_EQ(epayField(post("/mapi.php", v1Order("A1", "1")), "trade_no"), first);
  EpayResponse other = post("/mapi.php", v1Order("A1", "1.01"));
  EXPECT_EQ(epayField(other, "code"), "-1");
  EXPECT_EQ(epayField(other, "msg"), "订单号已存在且金额不一致");
}

TEST_F(EpaySandboxTest, V2OrderChecksTheRSASignatureAndTheTimestampWindow) {
  EpayResponse answer = post("/api/pay/create", v2Order("B1", kNowSeconds - 300));
  EXPECT_EQ(epayField(answer, "code"), "0");
  EXPECT_EQ(epayField(answer, "pay_info"),
            sandbox_->url() + "/pay/" + std::string(epayField(answer, "trade_no")));

  EpayParams tampered = v2Order("B2", kNowSeconds);
  tampered["money"] = "0.01";
  EpayParams wrongKey = v2Order("B3", kNowSeconds);
  wrongKey["sign"] =
      plugins::epayRSASign(wrongKey, readFixture("gateway_rsa2048_pkcs8.pem")).value_or("");
  EpayParams notBase64 = v2Order("B4", kNowSeconds);
  notBase64["sign"] = "%%%";
  EpayParams noMethod = v2Order("B5", kNowSeconds);
  noMethod.erase("method");
  struct Case {
    std::string name;
    EpayParams params;
    std::string msg;
  };
  std::vector<Case> cases{
      {"amount changed after signing", tampered, "签名校验失败"},
      {"signed with another key", wrongKey, "签名校验失败"},
      {"signature not Base64", notBase64, "签名校验失败"},
      {"timestamp 301 s old", v2Order("B6", kNowSeconds - 301), "时间戳无效或已过期"},
      {"timestamp 301 s ahead", v2Order("B7", kNowSeconds + 301), "时间戳无效或已过期"},
      {"timestamp missing",
       [&] {
         auto p = v2Order("B8", kNowSeconds);
         p.erase("timestamp");
         return p;
       }(),
       "时间戳无效或已过期"},
      {"MD5 signature type",
       [&] {
         auto p = v2Order("B9", kNowSeconds);
         p["sign_type"] = "MD5";
         return p;
       }(),
       "签名类型不支持"},
      // Dropping a signed parameter changes the signed text, so the signature fails first.
      {"method left out", noMethod, "签名校验失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EpayResponse refused = post("/api/pay/create", c.params);
    EXPECT_EQ(epayField(refused, "code"), "-1");
    EXPECT_EQ(epayField(refused, "msg"), c.msg);
  }
}

TEST_F(EpaySandboxTest, QueryReportsTheOrderBeforeAndAfterPayment) {
  std::string tradeNo(epayField(post("/mapi.php", v1Order("A1", "19.90")), "trade_no"));
  EpayResponse unpaid = get(queryPath("A1"));
  EXPECT_EQ(epayField(unpaid, "code"), "1");
  EXPECT_EQ(epayField(unpaid, "status"), "0");
  EXPECT_EQ(epayField(unpaid, "money"), "19.90");
  EXPECT_EQ(epayField(unpaid, "out_trade_no"), "A1");
  EXPECT_EQ(epayField(unpaid, "trade_no"), tradeNo);
  EXPECT_EQ(epayField(unpaid, "pid"), kPid);
  EXPECT_EQ(unpaid.count("endtime"), 0u);

  now_ += 60;
  EXPECT_EQ(epayField(post("/sandbox/pay", EpayParams{{"out_trade_no", "A1"}}), "code"), "1");
  EpayResponse paid = get(queryPath("A1"));
  EXPECT_EQ(epayField(paid, "status"), "1");
  EXPECT_EQ(epayField(paid, "endtime"), "2024-06-01 12:31:45");
  EXPECT_EQ(epayField(paid, "addtime"), "2024-06-01 12:30:45");
}

TEST_F(EpaySandboxTest, QueryRefusesAWrongKeyAnUnknownOrderAndAnotherAction) {
  post("/mapi.php", v1Order("A1", "1.00"));
  struct Case {
    std::string pathAndQuery;
    std::string msg;
  };
  std::vector<Case> cases{
      {queryPath("A1", "wrong"), "商户号或密钥错误"},
      {queryPath("A1", ""), "商户号或密钥错误"},
      {queryPath("nope"), "订单号不存在"},
      {"/api.php?act=query&pid=1001&key=sandbox-key&out_trade_no=A1", "不支持的操作 query"},
      {"/api.php", "缺少查询参数"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pathAndQuery);
    EpayResponse answer = get(c.pathAndQuery);
    EXPECT_EQ(epayField(answer, "code"), "-1");
    EXPECT_EQ(epayField(answer, "msg"), c.msg);
  }
}

// The notification parameters in what the merchant received: the query string of a GET, the
// body of a POST.
EpayParams receivedParams(const testsupport::ReceivedRequest& request) {
  auto values =
      plugins::parseNotificationValues(request.method == "GET" ? request.query : request.body);
  EXPECT_TRUE(values);
  EpayParams params;
  for (const plugins::NotificationValue& value : values.value_or(plugins::NotificationValues{})) {
    EXPECT_EQ(params.count(std::string(value.name())), 0u) << value.name();
    params[std::string(value.name())] = value.text();
  }
  return params;
}

// A merchant notify URL that answers each call with the next reply of a list (the last one
// repeats), for GET and POST.
struct Merchant {
  explicit Merchant(std::vector<std::string> replies) : replies(std::move(replies)) {
    for (const char* method : {"GET", "POST"}) {
      gateway.handle(method, "/notify",
                     [this](const httplib::Request&, httplib::Response& response) {
                       size_t n = calls++;
                       response.set_content(this->replies[std::min(n, this->replies.size() - 1)],
                                            "text/plain");
                     });
    }
  }
  std::string notifyURL() const { return gateway.url() + "/notify"; }

  std::vector<std::string> replies;
  std::atomic<size_t> calls{0};
  testsupport::TestGateway gateway;
};

TEST_F(EpaySandboxTest, NotificationGoesByTheMerchantsMethodOrTheOnePaymentAskedFor) {
  struct Case {
    std::string name;
    sandbox::NotifyMethod merchantMethod;
    std::string paymentMethod;  // the pay action's notify_method; empty: the merchant's
    std::string httpMethod, contentType;
  };
  std::vector<Case> cases{
      {"GET by default", sandbox::NotifyMethod::Get, "", "GET", ""},
      {"form for the merchant", sandbox::NotifyMethod::Form, "", "POST",
       "application/x-www-form-urlencoded"},
      {"JSON for the merchant", sandbox::NotifyMethod::Json, "", "POST", "application/json"},
      {"form for the payment", sandbox::NotifyMethod::Get, "form", "POST",
       "application/x-www-form-urlencoded"},
      {"JSON for the payment", sandbox::NotifyMethod::Form, "json", "POST", "application/json"},
      {"GET for the payment", sandbox::NotifyMethod::Json, "get", "GET", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startSandbox(c.merchantMethod);
    Merchant merchant({"success"});
    post("/mapi.php", v1Order("A1", "19.90", "alipay", merchant.notifyURL()));
    EpayParams pay{{"out_trade_no", "A1"}, {"pid", "1001"}};
    if (!c.paymentMethod.empty()) pay["notify_method"] = c.paymentMethod;
    EpayResponse paid = post("/sandbox/pay", pay);
    EXPECT_EQ(epayField(paid, "code"), "1");
    EXPECT_EQ(epayField(paid, "notify_method"), c.httpMethod);
    EXPECT_EQ(epayField(paid, "notify_status"), "200");
    EXPECT_EQ(epayField(paid, "notify_reply"), "success");

    auto received = merchant.gateway.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, c.httpMethod);
    EXPECT_EQ(received[0].header("Content-Type"), c.contentType);
    // What was sent is what the pay answer shows, byte for byte.
    EXPECT_EQ(c.httpMethod == "GET" ? received[0].query : received[0].body,
              epayField(paid, "notification"));
    if (c.httpMethod == "GET") {
      EXPECT_EQ(received[0].body, "");
    }

    EpayParams params = receivedParams(received[0]);
    EXPECT_EQ(params, notificationParams(paid));
    EXPECT_EQ(params["sign"], plugins::epayMD5Sign(params, kKey));
    EXPECT_EQ(params["sign_type"], "MD5");
    EXPECT_EQ(params["pid"], kPid);
    EXPECT_EQ(params["out_trade_no"], "A1");
    EXPECT_EQ(params["money"], "19.90");
    EXPECT_EQ(params["name"], "Tea & Cake");
    EXPECT_EQ(params["trade_status"], "TRADE_SUCCESS");
    EXPECT_EQ(params["endtime"], "2024-06-01 12:30:45");
    EXPECT_EQ(params["trade_no"], epayField(paid, "trade_no"));
    EXPECT_EQ(params.count("param"), 1u);
    EXPECT_FALSE(params["notify_id"].empty());

    auto log = settledDeliveries("A1");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.httpMethod);
    EXPECT_EQ(log[0].contentType, c.contentType);
    EXPECT_EQ(log[0].status, 200);
    EXPECT_EQ(log[0].reply, "success");
  }
}

TEST_F(EpaySandboxTest, GetNotificationKeepsTheQueryOfTheNotifyURL) {
  Merchant merchant({"success"});
  post("/mapi.php", v1Order("A1", "1.00", "alipay", merchant.notifyURL() + "?shop=7"));
  EpayResponse paid = post("/sandbox/pay", EpayParams{{"out_trade_no", "A1"}});
  auto received = merchant.gateway.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].query, "shop=7&" + std::string(epayField(paid, "notification")));
}

TEST_F(EpaySandboxTest, NotificationIsRepeatedUntilTheReplyIsExactlySuccess) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::vector<std::string> logged;  // the replies the log shows, in order
  };
  std::vector<Case> cases{
      {"acknowledged at once", {"success"}, {"success"}},
      {"acknowledged at the third call", {"fail", "", "success"}, {"fail", "", "success"}},
      // Three waits in the schedule: four calls, then the gateway gives up.
      {"never acknowledged", {"fail"}, {"fail", "fail", "fail", "fail"}},
      {"success with a line feed is not success",
       {"success\n"},
       {"success\n", "success\n", "success\n", "success\n"}},
      {"SUCCESS in capitals is not success", {"SUCCESS", "success"}, {"SUCCESS", "success"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startSandbox(sandbox::NotifyMethod::Get);
    Merchant merchant(c.replies);
    post("/mapi.php", v1Order("A1", "1.00", "alipay", merchant.notifyURL()));
    post("/sandbox/pay", EpayParams{{"out_trade_no", "A1"}});

    auto log = settledDeliveries("A1");
    std::vector<std::string> replies;
    for (const auto& delivery : log) {
      replies.push_back(delivery.reply);
      EXPECT_EQ(delivery.status, 200);
      EXPECT_FALSE(delivery.tampered);
    }
    EXPECT_EQ(replies, c.logged);
    // Every call carried the same genuine notification.
    auto received = merchant.gateway.requests();
    ASSERT_EQ(received.size(), c.logged.size());
    for (const auto& request : received) EXPECT_EQ(request.query, received[0].query);
  }
}

TEST_F(EpaySandboxTest, TamperedFirstCallIsFollowedByGenuineRedeliveries) {
  Merchant merchant({"fail", "success"});
  post("/mapi.php", v1Order("A1", "19.90", "alipay", merchant.notifyURL()));
  EpayResponse paid = post("/sandbox/pay", EpayParams{{"out_trade_no", "A1"}, {"tamper", "1"}});
  EXPECT_EQ(epayField(paid, "notify_reply"), "fail");

  auto log = settledDeliveries("A1");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].tampered);
  EXPECT_FALSE(log[1].tampered);
  auto received = merchant.gateway.requests();
  ASSERT_EQ(received.size(), 2u);
  EpayParams altered = receivedParams(received[0]);
  EpayParams genuine = receivedParams(received[1]);
  EXPECT_EQ(altered["money"], "0.01");
  EXPECT_NE(altered["sign"], plugins::epayMD5Sign(altered, kKey));
  EXPECT_EQ(genuine["money"], "19.90");
  EXPECT_EQ(genuine["sign"], plugins::epayMD5Sign(genuine, kKey));
  EXPECT_EQ(received[1].query, epayField(paid, "notification"));
}

TEST_F(EpaySandboxTest, PayingAgainNotifiesAgainWithTheSameNotification) {
  Merchant merchant({"success"});
  post("/mapi.php", v1Order("A1", "19.90", "alipay", merchant.notifyURL()));
  EpayResponse paid = post("/sandbox/pay", EpayParams{{"out_trade_no", "A1"}});
  now_ += 60;
  EpayResponse again = post("/sandbox/pay", EpayParams{{"out_trade_no", "A1"}});
  EXPECT_EQ(epayField(again, "notification"), epayField(paid, "notification"));
  EXPECT_EQ(settledDeliveries("A1").size(), 2u);
  EXPECT_EQ(merchant.gateway.requests().size(), 2u);
}

TEST_F(EpaySandboxTest, PayerReturnsToTheReturnURLWithTheSignedParameters) {
  Merchant merchant({"success"});
  EpayParams order = v1Order("A1", "19.90", "alipay", merchant.notifyURL());
  order["return_url"] = "http://shop.example/back?from=pay";
  order["sign"] = plugins::epayMD5Sign(order, kKey);
  std::string tradeNo(epayField(post("/mapi.php", order), "trade_no"));

  // The payer's browser: the checkout page's button posts the payment and comes back to it.
  auto page = client_.send({}, {.method = "POST",
                                .url = sandbox_->url() + "/sandbox/pay",
                                .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                .body = "out_trade_no=A1&checkout=1"});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(", paid"), std::string::npos) << page->body;

  EpayResponse paid = post("/sandbox/pay", EpayParams{{"out_trade_no", "A1"}});
  std::string link(epayField(paid, "return_url"));
  const std::string prefix = "http://shop.example/back?from=pay&";
  ASSERT_TRUE(link.starts_with(prefix)) << link;
  EXPECT_EQ(link.substr(prefix.size()), epayField(paid, "notification"));
  // The page links there, HTML-escaped.
  std::string escaped;
  for (char ch : link) escaped += ch == '&' ? std::string("&amp;") : std::string(1, ch);
  EXPECT_NE(page->body.find("href=\"" + escaped + "\""), std::string::npos) << page->body;
}

TEST_F(EpaySandboxTest, PayRefusesAnUnknownNotifyMethodAndDeliveriesAnUnknownOrder) {
  post("/mapi.php", v1Order("A1", "1.00"));
  EpayResponse refused =
      post("/sandbox/pay", EpayParams{{"out_trade_no", "A1"}, {"notify_method", "POST"}});
  EXPECT_EQ(epayField(refused, "code"), "-1");
  EXPECT_EQ(epayField(refused, "msg"), "不支持的通知方式 POST");
  EXPECT_EQ(epayField(get("/sandbox/deliveries?out_trade_no=A1"), "code"), "1");
  EpayResponse unknown = get("/sandbox/deliveries?out_trade_no=nope");
  EXPECT_EQ(epayField(unknown, "code"), "-1");
  EXPECT_EQ(epayField(unknown, "msg"), "订单号不存在");
}

TEST_F(EpaySandboxTest, V2PaymentNotificationIsSignedWithTheGatewayKey) {
  Merchant merchant({"success"});
  post("/api/pay/create", v2Order("B1", kNowSeconds, merchant.notifyURL()));
  now_ += 30;
  EpayResponse paid =
      post("/sandbox/pay", EpayParams{{"out_trade_no", "B1"}, {"notify_method", "json"}});
  EXPECT_EQ(epayField(paid, "code"), "1");

  EpayParams params = notificationParams(paid);
  EXPECT_EQ(params["sign_type"], "RSA");
  EXPECT_EQ(params["timestamp"], std::to_string(kNowSeconds + 30));
  auto received = merchant.gateway.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(received[0].body.starts_with("{\"")) << received[0].body;
  EXPECT_EQ(receivedParams(received[0]), params);
  auto gatewayKey = plugins::parseRSAPublicKey(readFixture("gateway_rsa2048_pub_spki.pem"));
  ASSERT_TRUE(gatewayKey);
  EXPECT_TRUE(
      plugins::rsaSHA256Verify(**gatewayKey, plugins::epayCanonical(params), params["sign"]));
  params["money"] = "0.01";
  EXPECT_FALSE(
      plugins::rsaSHA256Verify(**gatewayKey, plugins::epayCanonical(params), params["sign"]));
}

TEST_F(EpaySandboxTest, NotificationsGoOnlyToLocalHttpURLs) {
  for (const std::string url : {"http://pay.example.com/notify", "https://127.0.0.1:9/n",
                                "http://10.0.0.1/n", "not a url"}) {
    SCOPED_TRACE(url);
    std::string order = "O" + std::to_string(url.size());
    ASSERT_EQ(epayField(post("/mapi.php", v1Order(order, "1.00", "alipay", url)), "code"), "1");
    EpayResponse paid = post("/sandbox/pay", EpayParams{{"out_trade_no", order}});
    EXPECT_EQ(epayField(paid, "code"), "1");
    EXPECT_EQ(epayField(paid, "notify_status"), "0");
    EXPECT_TRUE(epayField(paid, "notify_reply").starts_with("not delivered"))
        << epayField(paid, "notify_reply");
    EXPECT_FALSE(epayField(paid, "notification").empty());
  }
}

TEST_F(EpaySandboxTest, UnknownOrdersPathsAndOversizedBodiesAreRefused) {
  EpayResponse unknown = post("/sandbox/pay", EpayParams{{"out_trade_no", "nope"}});
  EXPECT_EQ(epayField(unknown, "code"), "-1");
  EXPECT_EQ(epayField(unknown, "msg"), "订单号不存在");

  auto missing = client_.send({}, {.method = "GET", .url = sandbox_->url() + "/submit.php"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->body.find("接口不存在"), std::string::npos);

  auto oversized =
      client_.send({}, {.method = "POST",
                        .url = sandbox_->url() + "/mapi.php",
                        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                        .body = "pid=1001&pad=" + std::string(64 * 1024, 'x')});
  ASSERT_TRUE(oversized);
  EXPECT_EQ(oversized->status, 413);
  EXPECT_NE(oversized->body.find("请求过大"), std::string::npos);
}

TEST(EpaySandboxCreate, RefusesUnusableKeys) {
  auto created = sandbox::EpaySandbox::create(
      sandbox::SandboxSettings{.pid = "1001",
                               .key = "k",
                               .merchantPublicKey = "not a key",
                               .gatewayPrivateKey = readFixture("gateway_rsa2048_pkcs8.pem")});
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("merchant public key"), std::string::npos);
}

// The sandbox's own key material: keys the plug-in reads and signs with, fresh at each call.
TEST(EpaySandboxKeys, GeneratedPairsAreFreshKeysThePlugInSignsAndVerifiesWith) {
  constexpr std::string_view kData = "money=1.00&pid=1001";
  auto pair = sandbox::generateRsaKeyPair(1024);
  auto other = sandbox::generateRsaKeyPair(1024);
  ASSERT_TRUE(pair) << pair.error();
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(pair->privatePem.starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_TRUE(pair->publicPem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_NE(pair->publicPem, other->publicPem);

  auto privateKey = plugins::parseRSAPrivateKey(pair->privatePem);
  auto publicKey = plugins::parseRSAPublicKey(pair->publicPem);
  auto otherPublicKey = plugins::parseRSAPublicKey(other->publicPem);
  ASSERT_TRUE(privateKey && publicKey && otherPublicKey);
  auto signature = plugins::rsaSHA256Sign(**privateKey, kData);
  ASSERT_TRUE(signature) << signature.error().text();
  EXPECT_TRUE(plugins::rsaSHA256Verify(**publicKey, kData, *signature));
  EXPECT_FALSE(plugins::rsaSHA256Verify(**otherPublicKey, kData, *signature));
}

TEST(EpaySandboxKeys, RandomHexGivesTwoLowerCaseDigitsPerFreshByte) {
  auto first = sandbox::randomHex(16);
  auto second = sandbox::randomHex(16);
  ASSERT_TRUE(first && second);
  EXPECT_THAT(*first, testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(*first, *second);
  EXPECT_EQ(sandbox::randomHex(0), "");
}

}  // namespace
