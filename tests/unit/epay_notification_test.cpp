// Tests of payment notification verification and of the constant-time signature comparison.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "payment-plugins/epay.h"
#include "support/error_matchers.h"
#include "support/fixtures.h"
#include "support/openssl_reference.h"
#include "support/time_zone.h"

namespace plugins {
namespace {

// Signatures are made here with OpenSSL, independently of the plug-in's own crypto.
using testsupport::md5Hex;
using testsupport::rsaSign;

using testsupport::PlainErrorIs;

constexpr std::string_view kGatewayKey = "gateway_rsa2048_pkcs8.pem";
constexpr std::string_view kMerchantKey = "rsa2048_pkcs8.pem";
const std::string kUnreadable = "解析易支付异步通知失败: ";

// A V1 notification of a paid order, before it is signed.
EpayParams paidParams() {
  return {{"pid", "1001"},         {"trade_no", "T1"},
          {"out_trade_no", "A1"},  {"type", "alipay"},
          {"name", "Tea & Cake"},  {"money", "1.00"},
          {"trade_status", "TRADE_SUCCESS"}, {"sign_type", "MD5"}};
}

sdk::Notification paidNotification() {
  return {.EventID = "T1",
          .result = {.MerchantOrderNo = "A1",
                     .ProviderTradeNo = "T1",
                     .ProviderStatus = "TRADE_SUCCESS",
                     .AmountFen = 100,
                     .Currency = "CNY",
                     .Paid = true,
                     .Closed = false,
                     .PaidAt = {}}};
}

class VerifyNotificationTest : public testing::Test {
 protected:
  sdk::Outcome<sdk::Notification> verify(const sdk::Config& config, std::string_view body,
                                         const sdk::Headers& headers = {}) {
    return provider.VerifyNotification(sdk::Context{}, config, headers, body);
  }

  std::string signV1(EpayParams params, std::string_view key = "k3y") {
    params["sign"] = md5Hex(epayCanonical(params) + std::string(key));
    return epayFormEncode(params);
  }

  std::string signV2(EpayParams params, std::string_view keyFixture = kGatewayKey) {
    params["sign_type"] = "RSA";
    params["sign"] = rsaSign(keyFixture, epayCanonical(params));
    return epayFormEncode(params);
  }

  // Plain-form payment times are read in the host's zone: UTC+08:00 here.
  testsupport::ScopedTimeZone zone{testsupport::kChinaZone};
  platform::HttpClient client;  // never used: verification does not contact the gateway
  EpayProvider provider{client, [] { return platform::Instant{}; }};
  sdk::Config v1{{"pid", "1001"}, {"key", "k3y"}, {"gateway", "https://pay.example.com"}};
  sdk::Config v2{{"pid", "1001"},
                 {"version", "1"},
                 {"privateKey", readFixture(kMerchantKey)},
                 {"platformPublicKey", readFixture("gateway_rsa2048_pub_spki.pem")},
                 {"gateway", "https://pay.example.com"}};
};

TEST_F(VerifyNotificationTest, KnownV1NotificationVerifiesWithTheKeyAsStored) {
  // MD5 of the canonical text followed by "k3y " (trailing space included), computed offline.
  const std::string body =
      "pid=1001&trade_no=T1&out_trade_no=A1&type=alipay&name=Tea+%26+Cake&money=1.00"
      "&trade_status=TRADE_SUCCESS&sign_type=MD5&sign=6407fa513e0fa1408cb9b7c313aeef54";
  sdk::Config spaced = v1;
  spaced["key"] = "k3y ";
  auto outcome = verify(spaced, body);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(*outcome, paidNotification());

  EXPECT_THAT(verify(v1, body), PlainErrorIs("易支付异步通知 MD5 签名无效"));
}

TEST_F(VerifyNotificationTest, V1NotificationVerifiesWithAcceptedVariations) {
  struct Variation {
    std::string label;
    std::function<void(EpayParams&, sdk::Config&)> change;
  };
  const std::vector<Variation> variations = {
      {"sign_type in lower case", [](EpayParams& p, sdk::Config&) { p["sign_type"] = "md5"; }},
      {"sign_type with spaces", [](EpayParams& p, sdk::Config&) { p["sign_type"] = " MD5 "; }},
      {"sign_type empty", [](EpayParams& p, sdk::Config&) { p["sign_type"] = ""; }},
      {"sign_type absent", [](EpayParams& p, sdk::Config&) { p.erase("sign_type"); }},
      {"configured pid with spaces", [](EpayParams&, sdk::Config& c) { c["pid"] = " 1001 "; }},
      {"an empty parameter", [](EpayParams& p, sdk::Config&) { p["return_url"] = ""; }},
      {"an unknown parameter", [](EpayParams& p, sdk::Config&) { p["param"] = "x&y=z"; }},
      {"status with spaces",
       [](EpayParams& p, sdk::Config&) { p["trade_status"] = " TRADE_SUCCESS\t"; }},
      {"key with spaces",
       [](EpayParams&, sdk::Config& c) { c["key"] = "\u3000k3y "; }},
  };
  for (const auto& v : variations) {
    SCOPED_TRACE(v.label);
    EpayParams params = paidParams();
    sdk::Config config = v1;
    v.change(params, config);
    auto outcome = verify(config, signV1(params, config["key"]));
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, paidNotification());
  }
}

TEST_F(VerifyNotificationTest, NotificationFieldsComeFromTheParameters) {
  struct FieldCase {
    std::string label;
    std::function<void(EpayParams&)> change;
    std::function<void(sdk::Notification&)> expect;  // applied to the plain paid notification
  };
  const platform::Instant march1 = {.unixSeconds = 1709267445, .nanos = 0, .offsetSeconds = 28800};
  const std::vector<FieldCase> cases = {
      {"order number kept as received",
       [](EpayParams& p) { p["out_trade_no"] = " A1 "; },
       [](sdk::Notification& n) { n.result.MerchantOrderNo = " A1 "; }},
      {"notify_id trimmed", [](EpayParams& p) { p["notify_id"] = " id-1 "; },
       [](sdk::Notification& n) { n.EventID = "id-1"; }},
      {"blank notify_id", [](EpayParams& p) { p["notify_id"] = " \t"; },
       [](sdk::Notification&) {}},
      {"trade number trimmed", [](EpayParams& p) { p["trade_no"] = " T9 "; },
       [](sdk::Notification& n) { n.EventID = n.result.ProviderTradeNo = "T9"; }},
      {"only api_trade_no",
       [](EpayParams& p) {
         p.erase("trade_no");
         p["api_trade_no"] = "API9";
       },
       [](sdk::Notification& n) { n.EventID = n.result.ProviderTradeNo = "API9"; }},
      {"trade_no before api_trade_no", [](EpayParams& p) { p["api_trade_no"] = "API9"; },
       [](sdk::Notification&) {}},
      {"amount", [](EpayParams& p) { p["money"] = " 12.3 "; },
       [](sdk::Notification& n) { n.result.AmountFen = 1230; }},
      {"gmt_payment when endtime is blank",
       [](EpayParams& p) {
         p["endtime"] = " ";
         p["gmt_payment"] = "2024-03-01 12:30:45";
       },
       [&](sdk::Notification& n) { n.result.PaidAt = march1; }},
      {"endtime before gmt_payment",
       [](EpayParams& p) {
         p["endtime"] = "2024-03-01T04:30:45Z";
         p["gmt_payment"] = "2024-03-02 08:00:00";
       },
       [&](sdk::Notification& n) {
         n.result.PaidAt = {.unixSeconds = march1.unixSeconds, .nanos = 0, .offsetSeconds = 0};
       }},
      {"unreadable time", [](EpayParams& p) { p["endtime"] = "2024/03/01 12:30:45"; },
       [](sdk::Notification&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EpayParams params = paidParams();
    c.change(params);
    sdk::Notification expected = paidNotification();
    c.expect(expected);
    auto outcome = verify(v1, signV1(params));
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, expected);
  }
}

// How the signature of a refused notification is made.
enum class Signature { Genuine, UpperCase, Empty, Absent, OtherKey, NotBase64 };

struct Refusal {
  std::string label;
  bool v2 = false;
  std::function<void(EpayParams&)> change;  // before signing
  Signature signature = Signature::Genuine;
  std::function<void(EpayParams&)> tamper;  // after signing
  std::string suffix;                       // raw pieces appended to the encoded body
  std::string message;
};

// Each case also breaks a later check, so the message shows which check runs first.
TEST_F(VerifyNotificationTest, RefusalsComeInTheOrderOfTheChecks) {
  auto noChange = [](EpayParams&) {};
  auto set = [](std::string name, std::string value) {
    return [=](EpayParams& p) { p[name] = value; };
  };
  auto erase = [](std::string name) { return [=](EpayParams& p) { p.erase(name); }; };
  auto both = [](std::function<void(EpayParams&)> a, std::function<void(EpayParams&)> b) {
    return [=](EpayParams& p) {
      a(p);
      b(p);
    };
  };
  const std::string duplicate = "易支付异步通知存在重复参数";
  const std::string merchant = "易支付异步通知商户号不匹配";
  const std::string missing = "易支付异步通知缺少订单号或金额";
  const std::string signType = "易支付异步通知签名类型无效";
  const std::string badRSA = "易支付异步通知 RSA 签名无效";
  const std::string badMD5 = "易支付异步通知 MD5 签名无效";
  const std::string amount = "易支付异步通知金额无效";
  const std::string status = "易支付异步通知不是成功状态";
  const std::string tradeNo = "易支付成功通知缺少支付流水号";

  const std::vector<Refusal> cases = {
      {"pid twice, same value", false, set("pid", "1002"), Signature::Genuine, {}, "&pid=1002",
       duplicate},
      {"order number twice", false, set("money", "0"), Signature::Genuine, {},
       "&out_trade_no=A1", duplicate},
      {"pid sent with a leading +", false, both(set("pid", " 1001"), set("money", " ")),
       Signature::Genuine, {}, "", merchant},
      {"pid of another merchant", false, set("pid", "1002"), Signature::Genuine, {}, "", merchant},
      {"pid in full-width digits", false, set("pid", "１００１"), Signature::Genuine, {}, "",
       merchant},
      {"pid absent", false, both(erase("pid"), erase("out_trade_no")), Signature::Genuine, {}, "",
       merchant},
      {"order number blank", false, set("out_trade_no", " \u3000"), Signature::Empty, {}, "",
       missing},
      {"order number absent", true, erase("out_trade_no"), Signature::NotBase64, {}, "", missing},
      {"money of blanks only", false, set("money", "  "), Signature::Empty, {}, "", missing},
      {"money absent", false, erase("money"), Signature::Absent, {}, "", missing},
      {"sign type RSA under V1", false, set("sign_type", "RSA"), Signature::Empty, {}, "",
       signType},
      {"sign type RSA2 under V1", false, set("sign_type", "rsa2"), Signature::Empty, {}, "",
       signType},
      {"sign type MD5 under V2", true, noChange, Signature::NotBase64,
       set("sign_type", "MD5"), "", signType},
      {"sign type SHA256 under V2", true, noChange, Signature::Genuine,
       set("sign_type", "SHA256"), "", signType},
      {"MD5 in upper-case hex", false, set("money", "0"), Signature::UpperCase, {}, "", badMD5},
      {"MD5 empty", false, set("money", "0"), Signature::Empty, {}, "", badMD5},
      {"MD5 absent", false, noChange, Signature::Absent, {}, "", badMD5},
      {"MD5 with another key", false, noChange, Signature::OtherKey, {}, "", badMD5},
      {"MD5 one digit longer", false, noChange, Signature::Genuine,
       [](EpayParams& p) { p["sign"] += "0"; }, "", badMD5},
      {"MD5 with a trailing space", false, noChange, Signature::Genuine,
       [](EpayParams& p) { p["sign"] += " "; }, "", badMD5},
      {"amount changed after signing", false, noChange, Signature::Genuine,
       set("money", "100.00"), "", badMD5},
      {"RSA by the merchant's key", true, noChange, Signature::OtherKey, {}, "", badRSA},
      {"RSA not Base64", true, set("money", "0"), Signature::NotBase64, {}, "", badRSA},
      {"RSA empty", true, noChange, Signature::Empty, {}, "", badRSA},
      {"RSA absent", true, noChange, Signature::Absent, {}, "", badRSA},
      {"order number changed after signing", true, noChange, Signature::Genuine,
       set("out_trade_no", "A2"), "", badRSA},
      {"amount 0.00", false, both(set("money", "0.00"), set("trade_status", "WAIT_BUYER_PAY")),
       Signature::Genuine, {}, "", amount},
      {"amount 1.005", false, set("money", "1.005"), Signature::Genuine, {}, "", amount},
      {"amount negative", true, set("money", "-1.00"), Signature::Genuine, {}, "", amount},
      {"amount not a number", false, set("money", "1e2"), Signature::Genuine, {}, "", amount},
      {"status in lower case", false, both(set("trade_status", "trade_success"), erase("trade_no")),
       Signature::Genuine, {}, "", status},
      {"status WAIT_BUYER_PAY", false, set("trade_status", "WAIT_BUYER_PAY"), Signature::Genuine,
       {}, "", status},
      {"status absent", true, erase("trade_status"), Signature::Genuine, {}, "", status},
      {"no trade number", false, erase("trade_no"), Signature::Genuine, {}, "", tradeNo},
      {"blank trade numbers", true, both(set("trade_no", " "), set("api_trade_no", "\t")),
       Signature::Genuine, {}, "", tradeNo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EpayParams params = paidParams();
    if (c.v2) params["sign_type"] = "RSA2";
    c.change(params);
    std::string canonical = epayCanonical(params);
    switch (c.signature) {
      case Signature::Genuine:
        params["sign"] = c.v2 ? rsaSign(kGatewayKey, canonical) : md5Hex(canonical + "k3y");
        break;
      case Signature::UpperCase:
        params["sign"] = md5Hex(canonical + "k3y");
        for (char& ch : params["sign"]) ch = static_cast<char>(std::toupper(ch));
        break;
      case Signature::Empty:
        params["sign"] = "";
        break;
      case Signature::Absent:
        break;
      case Signature::OtherKey:
        params["sign"] = c.v2 ? rsaSign(kMerchantKey, canonical) : md5Hex(canonical + "k3y2");
        break;
      case Signature::NotBase64:
        params["sign"] = "not base64!";
        break;
    }
    if (c.tamper) c.tamper(params);
    EXPECT_THAT(verify(c.v2 ? v2 : v1, epayFormEncode(params) + c.suffix), PlainErrorIs(c.message));
  }
}

TEST_F(VerifyNotificationTest, InvalidConfigurationIsReportedUnchanged) {
  std::string body = signV1(paidParams());
  std::vector<sdk::Config> configs = {{}, v1, v2};
  configs[1].erase("key");
  configs[2]["platformPublicKey"] = "not a key";
  for (const auto& config : configs) {
    auto expected = provider.ValidateConfig(config);
    ASSERT_FALSE(expected);
    EXPECT_THAT(verify(config, body), PlainErrorIs(expected.error().text()));
  }
}

TEST_F(VerifyNotificationTest, UnreadableBodiesWrapTheReadersError) {
  struct BodyCase { std::string body, cause; };
  const std::vector<BodyCase> cases = {
      {"", "无法解析支付通知内容"},
      {"[1]", "无法解析支付通知内容"},
      {std::string("\x00\x9f\xff\x01{", 5), "无法解析支付通知内容"},
      {"{\"pid\":" + std::string(50000, '[') + "}", "无法解析支付通知内容"},
      {signV1(paidParams()) + "&x;y=1", "invalid semicolon separator in query"},
      {"pid=1001&out_trade_no=%zz", R"(invalid URL escape "%zz")"},
      {signV1(paidParams()) + std::string(10000, '&'),
       "number of URL query parameters exceeded limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    auto outcome = verify(v1, c.body);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), kUnreadable + c.cause);
    ASSERT_NE(outcome.error().cause(), nullptr);
    EXPECT_EQ(outcome.error().cause()->text(), c.cause);
  }
}

TEST_F(VerifyNotificationTest, ANullBodyHasNoMerchant) {
  EXPECT_THAT(verify(v1, " null "), PlainErrorIs("易支付异步通知商户号不匹配"));
}

TEST_F(VerifyNotificationTest, TenThousandPiecesAreReadAndVerified) {
  // 9991 empty pieces after the 9 parameters of a signed notification.
  std::string body = signV1(paidParams()) + std::string(9991, '&');
  auto outcome = verify(v1, body);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(*outcome, paidNotification());
}

TEST_F(VerifyNotificationTest, V2FormNotificationVerifies) {
  for (std::string signType : {"RSA", "RSA2", " rsa2 ", ""}) {
    SCOPED_TRACE(signType);
    EpayParams params = paidParams();
    params["sign_type"] = signType;
    params["sign"] = rsaSign(kGatewayKey, epayCanonical(params));
    auto outcome = verify(v2, epayFormEncode(params));
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, paidNotification());
  }
}

TEST_F(VerifyNotificationTest, V2SignatureWithUnencodedPlusFails) {
  // Find an order whose signature holds a "+", then send the signature without encoding it.
  EpayParams params = paidParams();
  params["sign_type"] = "RSA";
  std::string sign;
  for (int i = 0; sign.find('+') == std::string::npos; ++i) {
    params["out_trade_no"] = std::to_string(i);
    sign = rsaSign(kGatewayKey, epayCanonical(params));
  }
  params["sign"] = sign;
  ASSERT_TRUE(verify(v2, epayFormEncode(params)));
  params.erase("sign");
  EXPECT_THAT(verify(v2, epayFormEncode(params) + "&sign=" + sign),
              PlainErrorIs("易支付异步通知 RSA 签名无效"));
}

TEST_F(VerifyNotificationTest, V2JsonNotificationVerifiesAlthoughItsSignatureEndsInEquals) {
  // Numbers are signed in their plain decimal text: 1.50 as 1.5.
  const std::string canonical =
      "money=1.5&name=Tea & Cake&out_trade_no=A1&pid=1001&trade_no=T1"
      "&trade_status=TRADE_SUCCESS&type=alipay";
  std::string sign = rsaSign(kGatewayKey, canonical);
  ASSERT_TRUE(sign.ends_with("="));
  const std::string members =
      R"("pid":1001,"trade_no":"T1","out_trade_no":"A1","type":"alipay","name":"Tea & Cake",)"
      R"("money":1.50,"trade_status":"TRADE_SUCCESS","sign_type":"RSA","sign":")" + sign + "\"}";
  sdk::Notification expected = paidNotification();
  expected.result.AmountFen = 150;
  for (std::string opening : {"{", " \r\n\t{"}) {
    SCOPED_TRACE(opening);
    auto outcome = verify(v2, opening + members);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, expected);
  }
}

// Numbers are kept as literals while read and written out in full only while being signed.
TEST_F(VerifyNotificationTest, JsonNumbersAreSignedInTheirFullPlainText) {
  const std::string canonical = "big=1" + std::string(308, '0') +
                                "&money=1.00&name=Tea & Cake&out_trade_no=A1&pid=1001"
                                "&tiny=0." + std::string(323, '0') + "5&trade_no=T1"
                                "&trade_status=TRADE_SUCCESS&type=alipay";
  const std::string members =
      R"({"pid":"1001","trade_no":"T1","out_trade_no":"A1","type":"alipay","name":"Tea & Cake",)"
      R"("money":"1.00","trade_status":"TRADE_SUCCESS","big":1e308,"tiny":5e-324,"sign":")";
  auto v1Outcome = verify(v1, members + md5Hex(canonical + "k3y") + "\"}");
  ASSERT_TRUE(v1Outcome) << v1Outcome.error().text();
  EXPECT_EQ(*v1Outcome, paidNotification());
  auto v2Outcome = verify(v2, members + rsaSign(kGatewayKey, canonical) + "\"}");
  ASSERT_TRUE(v2Outcome) << v2Outcome.error().text();
  EXPECT_EQ(*v2Outcome, paidNotification());
  // Signed over the literals instead, the same notification is refused.
  const std::string literal = "big=1e308&money=1.00&name=Tea & Cake&out_trade_no=A1&pid=1001"
                              "&tiny=5e-324&trade_no=T1&trade_status=TRADE_SUCCESS&type=alipay";
  EXPECT_THAT(verify(v1, members + md5Hex(literal + "k3y") + "\"}"),
              PlainErrorIs("易支付异步通知 MD5 签名无效"));
  EXPECT_THAT(verify(v2, members + rsaSign(kGatewayKey, literal) + "\"}"),
              PlainErrorIs("易支付异步通知 RSA 签名无效"));
}

TEST_F(VerifyNotificationTest, JsonNullAndStructuredValuesFailTheSignature) {
  const std::string canonical =
      "money=1.00&name=Tea & Cake&out_trade_no=A1&pid=1001&trade_no=T1"
      "&trade_status=TRADE_SUCCESS&type=alipay";
  std::string sign = rsaSign(kGatewayKey, canonical);
  const std::string prefix =
      R"({"pid":"1001","trade_no":"T1","out_trade_no":"A1","type":"alipay","name":"Tea & Cake",)"
      R"("money":"1.00","trade_status":"TRADE_SUCCESS","sign":")" + sign + "\"";
  ASSERT_TRUE(verify(v2, prefix + "}"));
  for (std::string extra : {R"(,"x":null})", R"(,"x":[]})", R"(,"x":{}})", R"(,"x":[null]})"}) {
    SCOPED_TRACE(extra);
    EXPECT_THAT(verify(v2, prefix + extra), PlainErrorIs("易支付异步通知 RSA 签名无效"));
  }
}

TEST_F(VerifyNotificationTest, HeadersMakeNoDifference) {
  const std::vector<sdk::Headers> headers = {
      {},
      {{"Content-Type", {"application/json"}}},
      {{"content-type", {"text/plain"}}, {"X-Signature", {"forged", "twice"}}, {"", {""}}},
  };
  EpayParams unpaid = paidParams();
  unpaid["trade_status"] = "WAIT_BUYER_PAY";
  for (const auto& h : headers) {
    auto paid = verify(v1, signV1(paidParams()), h);
    ASSERT_TRUE(paid) << paid.error().text();
    EXPECT_EQ(*paid, paidNotification());
    auto refused = verify(v1, signV1(unpaid), h);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "易支付异步通知不是成功状态");
  }
}

TEST(EpaySafetyEquals, IsTrueOnlyForEqualNonEmptyTexts) {
  struct Case { std::string received, expected; bool equal; };
  const std::vector<Case> cases = {
      {"0123456789abcdef", "0123456789abcdef", true},
      {"", "", false},
      {"", "a", false},
      {"a", "", false},
      {"0123456789abcdeF", "0123456789abcdef", false},
      {"1123456789abcdef", "0123456789abcdef", false},
      {"0123456789abcde", "0123456789abcdef", false},
      {"0123456789abcdef0", "0123456789abcdef", false},
      {std::string("a\0", 2), std::string("a\1", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    EXPECT_EQ(epaySafetyEquals(c.received, c.expected), c.equal);
  }
}

}  // namespace
}  // namespace plugins
