// Tests of Epay order creation through EpayProvider, against a real gateway on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "payment-plugins/epay.h"
#include "payment-plugins/readers.h"
#include "support/error_matchers.h"
#include "support/fixtures.h"
#include "support/openssl_reference.h"
#include "support/test_gateway.h"

namespace {

using plugins::EpayProvider;
using testsupport::Cause;
using testsupport::md5Hex;
using testsupport::opensslVerifies;
using testsupport::PlainErrorIs;
using testsupport::ProviderErrorIs;
using testsupport::TestGateway;

constexpr char kInvalidRequest[] = "易支付下单参数无效";
constexpr char kMerchantKey[] = "merchant-key-7Hq2";
constexpr char kNotifyURL[] = "https://host.example/epay/notify?shop=7";
constexpr char kPayURL[] = "https://pay.example/cashier?id=42";
// 2024-06-01T12:00:00.25+08:00, the first reading of the injected clock.
constexpr int64_t kClockStart = 1717214400;
constexpr int32_t kChinaOffset = 8 * 3600;

// A form body decoded into name and value; every name must occur once.
std::map<std::string, std::string> decodeForm(const std::string& body) {
  auto values = plugins::parseNotificationValues(body);
  EXPECT_TRUE(values) << body;
  std::map<std::string, std::string> params;
  for (const plugins::NotificationValue& value : values.value_or(plugins::NotificationValues{})) {
    EXPECT_EQ(params.count(std::string(value.name())), 0u) << value.name();
    params[std::string(value.name())] = value.text();
  }
  return params;
}

class EpayCreate : public ::testing::Test {
 protected:
  // Every reading of the clock is one second later than the one before, so the test can tell
  // which reading a value came from.
  platform::Instant readClock() {
    return platform::Instant{.unixSeconds = kClockStart + clockReads_++,
                             .nanos = 250'000'000,
                             .offsetSeconds = kChinaOffset};
  }

  sdk::Config v1Config() {
    return sdk::Config{{"pid", "1001"}, {"key", kMerchantKey}, {"gateway", gateway_.url()}};
  }
  sdk::Config v2Config() {
    return sdk::Config{{"version", "1"},
                       {"pid", "1001"},
                       {"privateKey", readFixture("rsa2048_pkcs8.pem")},
                       {"platformPublicKey", readFixture("gateway_rsa2048_pub_spki.pem")},
                       {"gateway", gateway_.url()}};
  }
  static sdk::CreateRequest order() {
    return sdk::CreateRequest{.MerchantOrderNo = "A20240601001",
                              .AmountFen = 1990,
                              .Currency = "CNY",
                              .NotifyURL = kNotifyURL};
  }

  // The gateway answers every order creation at `path` with this JSON body.
  void answer(const std::string& path, const std::string& json) {
    gateway_.handle("POST", path, [json](const httplib::Request&, httplib::Response& r) {
      r.set_content(json, "application/json");
    });
  }
  void answerV1(const std::string& json) { answer("/mapi.php", json); }

  sdk::Outcome<sdk::Checkout> create(const sdk::Config& config,
                                     const sdk::CreateRequest& request) {
    return provider_.CreateOrder(sdk::Context{}, config, request);
  }

  // The parameters of the one request the gateway received.
  std::map<std::string, std::string> sentParams() {
    auto requests = gateway_.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? std::map<std::string, std::string>{}
                            : decodeForm(requests.front().body);
  }

  TestGateway gateway_;
  platform::HttpClient client_{plugins::gatewayClientOptions()};
  int clockReads_ = 0;
  EpayProvider provider_{client_, [this] { return readClock(); }};
};

TEST_F(EpayCreate, V1WorkedExample) {
  answerV1(R"({"code":1,"trade_no":"T1","payurl":"  https://pay.example/cashier?id=42 "})");

  auto got = create(v1Config(), order());

  ASSERT_TRUE(got) << got.error().text();
  auto requests = gateway_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const testsupport::ReceivedRequest& sent = requests.front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/mapi.php");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));

  // Every parameter but the empty return_url, in byte order, then the key.
  const std::string signedText =
      "clientip=0.0.0.0&device=pc&money=19.90&name=商品订单号:A20240601001"
      "&notify_url=https://host.example/epay/notify?shop=7&out_trade_no=A20240601001&pid=1001"
      "&sitename=A20240601001&type=alipay" +
      std::string(kMerchantKey);
  const std::string sign = md5Hex(signedText);
  EXPECT_EQ(sent.body,
            "clientip=0.0.0.0&device=pc&money=19.90"
            "&name=%E5%95%86%E5%93%81%E8%AE%A2%E5%8D%95%E5%8F%B7%3AA20240601001"
            "&notify_url=https%3A%2F%2Fhost.example%2Fepay%2Fnotify%3Fshop%3D7"
            "&out_trade_no=A20240601001&pid=1001&return_url=&sign=" +
                sign + "&sign_type=MD5&sitename=A20240601001&type=alipay");

  // The signature recomputed from what arrived.
  auto params = decodeForm(sent.body);
  std::string received;
  for (const auto& [name, value] : params) {
    if (name == "sign" || name == "sign_type" || value.empty()) continue;
    received += (received.empty() ? "" : "&") + name + "=" + value;
  }
  EXPECT_EQ(params["sign"], md5Hex(received + kMerchantKey));

  EXPECT_EQ(got->Mode, "redirect");
  EXPECT_EQ(got->Value, kPayURL);
  EXPECT_EQ(clockReads_, 1);
  EXPECT_EQ(platform::formatRFC3339(got->ExpiresAt).value_or(""),
            "2024-06-01T12:10:00.25+08:00");
}

TEST_F(EpayCreate, V1SignsWithTheKeyAsStored) {
  answerV1(R"({"code":1,"payurl":"https://pay.example/"})");
  sdk::Config config = v1Config();
  config["key"] = std::string(" ") + kMerchantKey + "\t";
  sdk::CreateRequest request = order();
  request.Description = "%%";  // an empty name: sent, but not signed

  ASSERT_TRUE(create(config, request));

  auto params = sentParams();
  EXPECT_EQ(params.at("name"), "");
  EXPECT_EQ(params.at("sign"),
            md5Hex("clientip=0.0.0.0&device=pc&money=19.90"
                   "&notify_url=https://host.example/epay/notify?shop=7"
                   "&out_trade_no=A20240601001&pid=1001&sitename=A20240601001&type=alipay " +
                   std::string(kMerchantKey) + "\t"));
}

TEST_F(EpayCreate, SendsSettingsTrimmedAndOrderTextsAsReceived) {
  answerV1(R"({"code":1,"payurl":"https://pay.example/"})");
  sdk::Config config = v1Config();
  config["pid"] = " 1001\u3000";
  config["payType"] = " wxpay ";
  config["device"] = "\tmobile ";
  sdk::CreateRequest request = order();
  request.MerchantOrderNo = " A-7 ";
  request.Description = "  月卡 续费  ";
  request.ReturnURL = " https://shop.example/done ";
  request.NotifyURL = " not even a URL ";

  ASSERT_TRUE(create(config, request));

  auto params = sentParams();
  EXPECT_EQ(params, (std::map<std::string, std::string>{
                        {"clientip", "0.0.0.0"},
                        {"device", "mobile"},
                        {"money", "19.90"},
                        {"name", "月卡 续费"},
                        {"notify_url", " not even a URL "},
                        {"out_trade_no", " A-7 "},
                        {"pid", "1001"},
                        {"return_url", " https://shop.example/done "},
                        {"sign", params["sign"]},
                        {"sign_type", "MD5"},
                        {"sitename", " A-7 "},
                        {"type", "wxpay"},
                    }));
  EXPECT_EQ(params["sign"].size(), 32u);
}

TEST_F(EpayCreate, V2SignsWithRSAAndAlwaysRedirects) {
  answer("/api/pay/create", R"({"code":0,"pay_info":" https://pay.example/v2?o=A1 "})");
  sdk::Config config = v2Config();
  config["checkoutMode"] = "qr_code";
  sdk::CreateRequest request = order();
  request.Description = "VIP 月卡";
  request.ReturnURL = "https://shop.example/done";

  auto got = create(config, request);

  ASSERT_TRUE(got) << got.error().text();
  auto requests = gateway_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().target, "/api/pay/create");
  EXPECT_EQ(requests.front().header("Content-Type"), "application/x-www-form-urlencoded");
  auto params = decodeForm(requests.front().body);
  EXPECT_EQ(params["method"], "jump");
  EXPECT_EQ(params["timestamp"], std::to_string(kClockStart));
  EXPECT_EQ(params["sign_type"], "RSA");
  const std::string signedText =
      "clientip=0.0.0.0&device=pc&method=jump&money=19.90&name=VIP 月卡"
      "&notify_url=https://host.example/epay/notify?shop=7&out_trade_no=A20240601001&pid=1001"
      "&return_url=https://shop.example/done&sitename=A20240601001&timestamp=1717214400"
      "&type=alipay";
  EXPECT_TRUE(opensslVerifies("rsa2048_pub_spki.pem", signedText, params["sign"]));

  EXPECT_EQ(got->Mode, "redirect");
  EXPECT_EQ(got->Value, "https://pay.example/v2?o=A1");
  // The timestamp took the first reading, the expiry a second one.
  EXPECT_EQ(clockReads_, 2);
  EXPECT_EQ(got->ExpiresAt, (platform::Instant{.unixSeconds = kClockStart + 1 + 600,
                                               .nanos = 250'000'000,
                                               .offsetSeconds = kChinaOffset}));
}

TEST_F(EpayCreate, V2RefusesPayInfoThatIsNoURL) {
  for (const char* payInfo :
       {R"(<form action=\"https://pay.example/submit\" method=\"post\"></form>)", "ABC123", ""}) {
    SCOPED_TRACE(payInfo);
    answer("/api/pay/create", std::string(R"({"code":0,"pay_info":")") + payInfo + R"("})");
    EXPECT_THAT(
        create(v2Config(), order()),
        ProviderErrorIs("epay_invalid_checkout", "易支付未返回有效的支付地址", false, Cause::None));
  }
}

TEST_F(EpayCreate, V2KeyTooShortToSignFailsBeforeSending) {
  sdk::Config config = v2Config();
  config["privateKey"] = readFixture("rsa512_pkcs8.pem");
  config["platformPublicKey"] = readFixture("rsa2048_pub_spki.pem");
  ASSERT_TRUE(provider_.ValidateConfig(config));

  auto got = create(config, order());

  ASSERT_THAT(got, ProviderErrorIs("epay_sign_failed", "易支付请求签名失败", false, Cause::Some));
  EXPECT_EQ(got.error().cause()->text().find("PRIVATE KEY"), std::string::npos);
  EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(EpayCreate, ChecksConfigurationThenRequestBeforeSendingAnything) {
  struct Case {
    const char* what;
    void (*change)(sdk::CreateRequest&);
  };
  const std::vector<Case> cases = {
      {"amount 0", [](sdk::CreateRequest& r) { r.AmountFen = 0; }},
      {"amount -5", [](sdk::CreateRequest& r) { r.AmountFen = -5; }},
      {"lower-case currency", [](sdk::CreateRequest& r) { r.Currency = "cny"; }},
      {"currency with a leading space", [](sdk::CreateRequest& r) { r.Currency = " CNY"; }},
      {"empty currency", [](sdk::CreateRequest& r) { r.Currency = ""; }},
      {"blank order number", [](sdk::CreateRequest& r) { r.MerchantOrderNo = " \t\u3000"; }},
      {"blank notify URL", [](sdk::CreateRequest& r) { r.NotifyURL = "  "; }},
  };
  answerV1(R"({"code":1,"payurl":"https://pay.example/"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sdk::CreateRequest request = order();
    c.change(request);
    for (const sdk::Config& config : {v1Config(), v2Config()}) {
      EXPECT_THAT(create(config, request), PlainErrorIs(kInvalidRequest));
    }
    // A configuration fault is reported before the request's.
    sdk::Config noPid = v1Config();
    noPid.erase("pid");
    auto got = create(noPid, request);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "易支付配置缺少商户号 pid");
  }
  EXPECT_TRUE(gateway_.requests().empty());
  EXPECT_EQ(clockReads_, 0);
}

TEST(FormatEpayAmount, KeepsEveryDigit) {
  struct Case {
    int64_t fen;
    const char* text;
  };
  for (const Case& c : {
           Case{1, "0.01"},
           Case{10, "0.10"},
           Case{100, "1.00"},
           Case{1990, "19.90"},
           Case{123456, "1234.56"},
           Case{(int64_t{1} << 53) + 1, "90071992547409.93"},
           Case{std::numeric_limits<int64_t>::max(), "92233720368547758.07"},
           // Never passed by CreateOrder; still a sound text.
           Case{0, "0.00"},
           Case{-5, "-0.05"},
           Case{-1990, "-19.90"},
           Case{std::numeric_limits<int64_t>::min(), "-92233720368547758.08"},
       }) {
    EXPECT_EQ(plugins::formatEpayAmount(c.fen), c.text) << c.fen;
  }
}

TEST_F(EpayCreate, SendsLargeAmountsExactly) {
  answerV1(R"({"code":1,"payurl":"https://pay.example/"})");
  sdk::CreateRequest request = order();
  request.AmountFen = (int64_t{1} << 53) + 1;
  ASSERT_TRUE(create(v1Config(), request));
  EXPECT_EQ(sentParams()["money"], "90071992547409.93");
}

TEST(EpayTitle, TrimsFallsBackAndDropsPercentSigns) {
  struct Case {
    const char* description;
    const char* orderNo;
    const char* title;
  };
  for (const Case& c : {
           Case{"  月卡 续费\u3000", "A1", "月卡 续费"},
           Case{"", "A20240601001", "商品订单号:A20240601001"},
           Case{" \t", " A-7 ", "商品订单号: A-7 "},
           Case{"", "A%1", "商品订单号:A1"},
           Case{"50% off", "A1", "50 off"},
           Case{"%%", "A1", ""},
       }) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(plugins::epayTitle(c.description, c.orderNo), c.title);
  }
}

TEST_F(EpayCreate, SuccessCodeIsComparedAsText) {
  struct Case {
    bool v2;
    const char* code;  // the JSON text of the answer's code member
    bool success;
  };
  for (const Case& c : {
           Case{false, "1", true},
           Case{false, R"(" 1 ")", true},
           Case{false, "1.0", false},
           Case{false, "0", false},
           Case{true, "0", true},
           Case{true, R"("0")", true},
           Case{true, "1", false},
       }) {
    SCOPED_TRACE(testing::Message() << (c.v2 ? "V2 " : "V1 ") << c.code);
    const std::string body = std::string(R"({"code":)") + c.code +
                             R"(,"payurl":"https://pay.example/","pay_info":"https://pay.example/"})";
    answer(c.v2 ? "/api/pay/create" : "/mapi.php", body);
    auto got = create(c.v2 ? v2Config() : v1Config(), order());
    if (c.success) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->Value, "https://pay.example/");
    } else {
      ASSERT_FALSE(got);
      ASSERT_NE(got.error().asProviderError(), nullptr);
      EXPECT_EQ(got.error().asProviderError()->Code, "epay_order_create_failed");
    }
  }
}

TEST_F(EpayCreate, GatewayFailureCarriesItsMessageOrCode) {
  struct Case {
    const char* body;
    const char* message;
  };
  for (const Case& c : {
           Case{R"({"code":0,"msg":"  签名错误 "})", "签名错误"},
           Case{R"({"code":-1,"msg":"  "})", "易支付返回失败状态 code=-1"},
           Case{R"({"code":"-2"})", "易支付返回失败状态 code=-2"},
           Case{R"({"msg":null})", "易支付返回失败状态 code="},
           Case{"null", "易支付返回失败状态 code="},
       }) {
    SCOPED_TRACE(c.body);
    answerV1(c.body);
    EXPECT_THAT(create(v1Config(), order()),
                ProviderErrorIs("epay_order_create_failed", c.message, false, Cause::None));
  }
}

TEST(IsEpayURL, AcceptsPaymentSchemesWithAHostAndNoUserInformation) {
  struct Case {
    const char* text;
    bool accepted;
  };
  for (const Case& c : {
           Case{"https://pay.example/cashier?id=1", true},
           Case{"http://pay.example", true},
           Case{"HTTPS://PAY.EXAMPLE/x", true},
           Case{"  https://pay.example/x\n", true},
           Case{"alipays://platformapi/startapp?appId=20000067", true},
           Case{"alipay://pay", true},
           Case{"weixin://wxpay/bizpayurl?pr=abc", true},
           Case{"mqqapi://forward/url?src_type=web", true},
           Case{"https://pay.example/下单?subject=月卡 续费#说明 一", true},
           // Raw UTF-8 in the host is read as its escapes, which the host rule accepts.
           Case{"https://支付.example/", true},
           Case{"ftp://pay.example/x", false},
           Case{"weixin:wxpay/bizpayurl?pr=abc", false},
           Case{"https://user:pass@pay.example/", false},
           Case{"https://user@pay.example/", false},
           Case{"https://@pay.example/", false},
           Case{"/pay/cashier?id=1", false},
           Case{"pay.example/cashier", false},
           Case{"https:///cashier", false},
           Case{"", false},
           Case{" \t ", false},
           Case{"https://pay.example/a\x01z", false},
           Case{"https://pay.example/?q=a\nb", false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plugins::isEpayURL(c.text), c.accepted);
  }
}

// One host rule for the gateway base and the checkout URL: an IPv4 address, a bracketed IPv6
// address, or a registered name whose escapes stand only for UTF-8 of non-ASCII characters.
TEST(EpayHosts, GatewayAndCheckoutAcceptTheSameHosts) {
  struct Case {
    const char* url;
    bool accepted;
  };
  for (const Case& c : {
           Case{"https://pay.example.com/cashier", true},
           Case{"https://PAY.Example.COM", true},
           Case{"https://pay-1.example_x.com~/", true},
           Case{"https://a!$'()*+,;=b.example/", true},  // RFC 3986 sub-delimiters
           Case{"https://xn--fiq228c.example/", true},
           Case{"https://%E6%94%AF%E4%BB%98.example/", true},  // UTF-8 escapes of a name
           Case{"https://%e6%94%af.example/", true},
           Case{"https://127.0.0.1:8443/", true},
           Case{"https://[::1]/pay", true},
           Case{"https://[2001:db8::8a2e:370:7334]:8443/", true},
           Case{"https://[::ffff:192.0.2.1]/", true},
           Case{"https://x y", false},
           Case{"https://x y/pay", false},
           Case{"https://h%41/", false},  // an escaped ASCII letter
           Case{"https://h%20x/", false},
           Case{"https://pay%2Eexample.com/", false},
           Case{"https://%E6%94/", false},           // a UTF-8 sequence cut short
           Case{"https://%C0%AF.example/", false},    // an overlong form
           Case{"https://%ED%A0%80.example/", false},  // an encoded surrogate
           Case{"https://%FF.example/", false},
           Case{"https://h%zz/", false},
           Case{"https://h%4/", false},
           Case{"https://pay<x>.example/", false},
           Case{"https://pay|x.example/", false},
           Case{"https://[v1.fe]/", false},  // IPvFuture
           Case{"https://[fe80::1%25eth0]/", false},
           Case{"https://[1.2.3.4]/", false},
           Case{"https://[::1/", false},
           Case{"https://::1/", false},
           Case{"https://:8443/", false},
           Case{"https:///cashier", false},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(plugins::isEpayURL(c.url), c.accepted);
    auto gateway = plugins::epayGateway({{"gateway", c.url}});
    EXPECT_EQ(gateway.has_value(), c.accepted);
  }
}

TEST_F(EpayCreate, V1ChoosesTheCheckoutByModeAndMembers) {
  struct Case {
    const char* checkoutMode;
    const char* members;  // the answer's members after "code"
    const char* mode;     // nullptr: refused as no usable checkout
    const char* value;
  };
  for (const Case& c : {
           Case{"qr_code", R"("qrcode":"weixin://wxpay/bizpayurl?pr=abc","payurl":"https://p.example/")",
                "qr_code", "weixin://wxpay/bizpayurl?pr=abc"},
           Case{" qr_code ", R"("qrcode":" weixin://wxpay/q ")", "qr_code", "weixin://wxpay/q"},
           Case{"qr_code", R"("qrcode":"","payurl":"https://p.example/")", "redirect",
                "https://p.example/"},
           Case{"qr_code", R"("qrcode":" ","urlscheme":"alipays://platformapi/x")", "redirect",
                "alipays://platformapi/x"},
           Case{"", R"("qrcode":"weixin://wxpay/q")", "redirect", "weixin://wxpay/q"},
           Case{"QR_CODE", R"("qrcode":"weixin://wxpay/q","payurl":"https://p.example/")",
                "redirect", "https://p.example/"},
           Case{"redirect", R"("payurl":" ","urlscheme":"alipays://x","qrcode":"weixin://q")",
                "redirect", "alipays://x"},
           Case{"qr_code", R"("qrcode":"weixin:q","payurl":"https://p.example/")", nullptr, ""},
           Case{"", R"("payurl":{},"urlscheme":true,"qrcode":null)", nullptr, ""},
       }) {
    SCOPED_TRACE(testing::Message() << c.checkoutMode << " " << c.members);
    answerV1(std::string(R"({"code":1,)") + c.members + "}");
    sdk::Config config = v1Config();
    config["checkoutMode"] = c.checkoutMode;
    auto got = create(config, order());
    if (!c.mode) {
      EXPECT_THAT(got, ProviderErrorIs("epay_invalid_checkout", "易支付未返回有效的支付地址", false,
                                       Cause::None));
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Mode, c.mode);
    EXPECT_EQ(got->Value, c.value);
  }
}

TEST_F(EpayCreate, RequestExpiryIsReturnedUnchangedEvenInThePast) {
  answerV1(R"({"code":1,"payurl":"https://pay.example/"})");
  sdk::CreateRequest request = order();
  request.ExpiresAt = platform::parseRFC3339("2001-02-03T04:05:06.5-05:00").value();

  auto got = create(v1Config(), request);

  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->ExpiresAt, request.ExpiresAt);
  EXPECT_EQ(clockReads_, 0);
}

TEST_F(EpayCreate, TransportErrorsPassThroughUnchanged) {
  gateway_.handle("POST", "/mapi.php", [](const httplib::Request&, httplib::Response& r) {
    r.status = 503;
    r.set_content(R"({"code":1,"payurl":"https://pay.example/"})", "application/json");
  });
  EXPECT_THAT(create(v1Config(), order()),
              ProviderErrorIs("epay_http_error", "易支付 HTTP 状态异常: 503", true, Cause::None));

  answerV1(R"({"code":1} x)");
  EXPECT_THAT(
      create(v1Config(), order()),
      ProviderErrorIs("epay_response_parse_error", "易支付响应包含多余内容", false, Cause::None));

  std::string closedGateway;
  {
    TestGateway gone;
    closedGateway = gone.url();
  }
  sdk::Config config = v1Config();
  config["gateway"] = closedGateway;
  EXPECT_THAT(create(config, order()),
              ProviderErrorIs("epay_transport_error", "易支付网络请求失败", true, Cause::Some));
}

}  // namespace
