// End-to-end test of secret hygiene: no failing path of any operation lets the merchant key or
// any piece of a private key into the executable's output.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "payment-plugins/epay.h"
#include "platform/base64.h"
#include "platform/json.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "support/test_gateway.h"

namespace {

// Runs the plugin executable through one failure after another and searches what it prints for
// pieces of the secrets it was handed. runs() builds the table of failures; each entry turns the
// local gateway's URL into an envelope, the fixture makes that gateway give the entry's reply, and
// the parameterized test checks the reported code and message before it looks for leaks. The
// pieces are cut once by secretPieces() and shared by all tests through leakIn(). Two further
// tests stand outside the table: one proves that the search finds slices of the secrets, the other
// needs a server that stops in mid-body.
constexpr std::string_view kMerchantKey = "SECRET-MERCHANT-KEY-7f3a";
// Private keys that go into configurations: the merchant's in both forms, and a short one.
const char* const kPrivateKeyFixtures[] = {"rsa2048_pkcs8.pem", "rsa2048_pkcs1.pem",
                                           "rsa512_pkcs8.pem"};

// Two digits for each byte, the high half first: byte 0xAF gives "af" or "AF". The caller picks
// the case through `digits`, which must hold 16 characters.
std::string hex(std::string_view bytes, const char* digits) {
  std::string out;
  // The bytes are taken as unsigned char because a plain char may be signed, and a byte from 0x80
  // up would then index before the start of `digits`.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Adds every run of `width` consecutive bytes, each starting one byte after the last, so a leaked
// slice of at least `width` bytes holds one of them wherever it was cut. A text of 24 bytes with
// width 8 gives 17 pieces.
void addWindows(std::vector<std::string>& pieces, std::string_view text, size_t width) {
  // The bound is written as a sum because `text.size() - width` would wrap around for a text
  // shorter than the width; such a text simply adds nothing.
  for (size_t i = 0; i + width <= text.size(); ++i) pieces.emplace_back(text.substr(i, width));
}

// What must never be seen: every 8 bytes of the merchant key; every 16 bytes of each private
// key's Base64 body, of its DER and of its DER in hexadecimal of either case.
const std::vector<std::string>& secretPieces() {
  // Built on the first call and kept until the process ends, so the fixtures are read and cut up
  // once and the returned reference stays valid.
  static const std::vector<std::string> pieces = [] {
    std::vector<std::string> all;
    // The width sets what counts as a leak: seven bytes of the merchant key in a row go unnoticed,
    // eight do not. Narrower windows would catch less by design and start to match ordinary text
    // by chance.
    addWindows(all, kMerchantKey, 8);
    for (const char* name : kPrivateKeyFixtures) {
      std::string body = pemBody(readFixture(name));
      std::string der = platform::decodeBase64(body).value();
      addWindows(all, body, 16);
      addWindows(all, der, 16);
      // Sixteen digits stand for eight bytes of DER. The windows move by one digit, so a dump that
      // starts in the middle of a byte is found too.
      addWindows(all, hex(der, "0123456789abcdef"), 16);
      addWindows(all, hex(der, "0123456789ABCDEF"), 16);
    }
    return all;
  }();
  return pieces;
}

// The first secret piece found in the text, or empty text.
std::string leakIn(const std::string& text) {
  // Plain substring search, one piece after another. No piece is empty, as the widths are 8 and
  // 16, so an empty result can only mean that nothing was found.
  for (const std::string& piece : secretPieces()) {
    if (text.find(piece) != std::string::npos) return piece;
  }
  return {};
}


// A configuration object in JSON; every value a string.
std::string configJSON(const sdk::Config& config) {
  std::string out = "{";
  for (const auto& [name, value] : config) {
    // The text starts with the brace alone, so a length above 1 means that a member has been
    // written and a comma is due.
    if (out.size() > 1) out += ',';
    out += platform::jsonQuote(name) + ":" + platform::jsonQuote(value);
  }
  return out + "}";
}

// A configuration without "version". It carries a private key as well, so that each run built on
// it would also show a leak of that field.
sdk::Config v1Config(const std::string& gateway) {
  return {{"pid", "1001"}, {"key", std::string(kMerchantKey)}, {"gateway", gateway},
          {"privateKey", readFixture("rsa2048_pkcs8.pem")}};
}

// The private key is a parameter because several runs pass a damaged or unsuitable one. The
// merchant key goes along here too, so both kinds of secret are in the input.
sdk::Config v2Config(const std::string& gateway, const std::string& privateKey) {
  return {{"pid", "1001"},
          {"version", "1"},
          {"key", std::string(kMerchantKey)},
          {"privateKey", privateKey},
          {"platformPublicKey", readFixture("gateway_rsa2048_pub_spki.pem")},
          {"gateway", gateway}};
}

// Takes the map by value and returns the changed copy, so calls can be nested around a fresh
// configuration or form. An existing entry is replaced, a missing one is added.
plugins::EpayParams with(plugins::EpayParams config, const std::string& name,
                         const std::string& value) {
  config[name] = value;
  return config;
}

// `members` is raw JSON text pasted in behind the configuration. It must bring its own leading
// comma and is not checked, which lets a run send members of the wrong type.
std::string envelope(const std::string& operation, const sdk::Config& config,
                     const std::string& members = "") {
  return R"({"version":"dorvex.payment/v1","operation":)" + platform::jsonQuote(operation) +
         R"(,"config":)" + configJSON(config) + members + "}";
}

constexpr char kOrder[] =
    R"(,"request":{"MerchantOrderNo":"A1","AmountFen":100,"Currency":"CNY","NotifyURL":"https://host.example/n"})";
constexpr char kQuery[] = R"(,"request":{"MerchantOrderNo":"A1"})";

// The form travels as Base64 inside a JSON string, so its bytes reach the executable as they are,
// malformed escapes included.
std::string notification(const std::string& body) {
  return R"(,"bodyBase64":)" + platform::jsonQuote(platform::encodeBase64(body));
}

// A V1 notification form, signed with the merchant key unless a sign is given.
std::string v1Form(plugins::EpayParams params) {
  // The signature is computed over the fields as the run has changed them. A form with money
  // "0.00" is therefore signed correctly and fails on its amount; signing before the change would
  // stop it at the signature check instead. A given sign such as "0" is kept, which is how the MD5
  // refusal is reached.
  if (!params.contains("sign")) params["sign"] = plugins::epayMD5Sign(params, kMerchantKey);
  return plugins::epayFormEncode(params);
}

// Fields of a successful payment for order A1, without a sign. The runs change or add one field at
// a time, so that the check under test is the one that refuses.
plugins::EpayParams paid() {
  return {{"pid", "1001"},   {"trade_no", "T1"},
          {"out_trade_no", "A1"}, {"money", "1.00"},
          {"trade_status", "TRADE_SUCCESS"}, {"type", "alipay"}};
}

// One failing run: the envelope (built against the local gateway's base URL), the gateway's
// reply, and the code and a part of the message that show the intended path was taken.
struct FailingRun {
  std::string name;
  // A function and not a finished text, because the table is built before the gateway of the test
  // exists and its URL is known.
  std::function<std::string(const std::string& gateway)> envelope;
  int status = 200;
  std::string reply;
  // Compared as a whole with the "code" member of the output.
  std::string code;
  // Looked for anywhere in the output. Empty text is found in any output, so runs that leave it
  // empty are checked by their code alone.
  std::string message;
};

// GoogleTest calls this to print the parameter; without it the struct would be shown as a dump of
// its bytes.
void PrintTo(const FailingRun& run, std::ostream* out) { *out << run.name; }

std::vector<FailingRun> runs() {
  const std::string pkcs8 = readFixture("rsa2048_pkcs8.pem");
  const std::string pkcs1 = readFixture("rsa2048_pkcs1.pem");
  const std::string shortKey = readFixture("rsa512_pkcs8.pem");
  const std::string publicKey = readFixture("rsa2048_pub_spki.pem");
  std::string escapedNewlines = pkcs8;
  // Puts a backslash and the letter n in place of each line feed. The replacement holds no line
  // feed itself, so each pass removes one and the loop ends.
  for (size_t at; (at = escapedNewlines.find('\n')) != std::string::npos;) {
    escapedNewlines.replace(at, 1, "\\n");
  }
  // The END line is put back after the cut, so the PEM frame is whole and only the key data inside
  // it is incomplete.
  const std::string truncated = pkcs8.substr(0, pkcs8.size() / 2) + "\n-----END PRIVATE KEY-----\n";
  const std::string bareBody = pemBody(pkcs8);
  // The inner function keeps its own copy of the key. The strings above are locals of runs(), and
  // the table is used long after it has returned.
  auto v2 = [](const std::string& key) {
    return [key](const std::string& g) { return v2Config(g, key); };
  };
  // Joins an operation, a function that makes the configuration from the gateway's URL, and the
  // extra members into the envelope function of a run. All three are captured by value, for they
  // too must outlive this call.
  auto op = [](std::string operation, auto config, std::string members = "") {
    return [=](const std::string& g) { return envelope(operation, config(g), members); };
  };
  auto v1 = [](const std::string& g) { return v1Config(g); };
  const std::string pe = "provider_error";
  const std::string order = "create_order";
  const std::string verify = "verify_notification";

  // The fields follow the order of FailingRun: name, envelope, status, reply, code, message. Names
  // become test names, so they must be unique and made of letters and digits. A 200 with an empty
  // reply stands where the failure is expected without a useful answer; whether a request was sent
  // is not checked.
  return {
      // Configurations of both versions that fail validation with the secrets present.
      {"V1WithoutPid", op("validate_config", [](auto g) { return with(v1Config(g), "pid", ""); }),
       200, "", pe, "商户号 pid"},
      {"UnknownVersion",
       op("validate_config", [pkcs8](auto g) { return with(v2Config(g, pkcs8), "version", "2"); }),
       200, "", pe, "version 必须是 0 或 1"},
      {"V1GatewayHoldingTheKey",
       op("validate_config",
          [](auto) { return with(v1Config(""), "gateway", "https://pay.example/?key=" + std::string(kMerchantKey)); }),
       200, "", pe, "HTTP(S) 根地址"},
      {"V2TruncatedPrivateKey", op("validate_config", v2(truncated)), 200, "", pe, "商户私钥无效"},
      {"V2PrivateKeyWithEscapedNewlines", op("validate_config", v2(escapedNewlines)), 200, "", pe,
       "商户私钥无效"},
      {"V2PrivateKeyBodyCut", op("validate_config", v2(bareBody.substr(0, 999))), 200, "", pe,
       "商户私钥无效"},
      {"V2PublicKeyAsPrivateKey", op("validate_config", v2(publicKey)), 200, "", pe, "商户私钥无效"},
      {"V2PrivateKeyAsPublicKey",
       op("validate_config",
          [pkcs1](auto g) { return with(v2Config(g, pkcs1), "platformPublicKey", pkcs1); }),
       200, "", pe, "平台公钥无效"},
      {"V2WithoutPublicKey",
       op("validate_config",
          [pkcs8](auto g) { return with(v2Config(g, pkcs8), "platformPublicKey", " "); }),
       200, "", pe, "privateKey 或 platformPublicKey"},
      // Order creation: refusals and every gateway failure.
      {"OrderRefused", op(order, v1, R"(,"request":{"AmountFen":0})"), 200, "", pe, "下单参数无效"},
      {"OrderTransportError",
       [](auto) { return envelope("create_order", v1Config("http://127.0.0.1:1"), kOrder); }, 200,
       "", "epay_transport_error", "网络请求失败"},
      {"OrderHttpError", op(order, v1, kOrder), 503, "busy", "epay_http_error", "503"},
      {"OrderTooLarge", op(order, v1, kOrder), 200, std::string(3 << 20, ' '),
       "epay_response_too_large", "响应过大"},
      {"OrderNotJSON", op(order, v1, kOrder), 200, "<html>", "epay_response_parse_error",
       "不是有效 JSON"},
      {"OrderExtraContent", op(order, v1, kOrder), 200, R"({"code":1} x)",
       "epay_response_parse_error", "多余内容"},
      {"OrderFailed", op(order, v1, kOrder), 200, R"({"code":0})", "epay_order_create_failed",
       "code=0"},
      {"OrderInvalidCheckout", op(order, v1, kOrder), 200, R"({"code":1,"payurl":"ftp://x"})",
       "epay_invalid_checkout", "支付地址"},
      {"V2OrderSignFailed", op(order, v2(shortKey), kOrder), 200, "", "epay_sign_failed",
       "签名失败"},
      {"V2PKCS1OrderFailed", op(order, v2(pkcs1), kOrder), 200, R"({"code":1,"msg":"拒绝"})",
       "epay_order_create_failed", "拒绝"},
      {"V2OrderInvalidCheckout", op(order, v2(pkcs8), kOrder), 200, R"({"code":0,"pay_info":"<form>"})",
       "epay_invalid_checkout", "支付地址"},
      // Query and close: every refusal of the order query.
      {"QueryBlankOrder", op("query_order", v1, R"(,"request":{"MerchantOrderNo":" "})"), 200, "",
       pe, "缺少商户订单号"},
      {"QueryFailed", op("query_order", v1, kQuery), 200, R"({"code":-1})", "epay_query_failed",
       "查询失败"},
      {"QueryHttpError", op("query_order", v1, kQuery), 500, "", "epay_http_error", "500"},
      {"QueryOtherMerchant", op("query_order", v1, kQuery), 200, R"({"code":1,"pid":"1002"})", pe,
       "商户号不匹配"},
      {"QueryBadStatus", op("query_order", v1, kQuery), 200, R"({"code":1,"status":"9"})", pe,
       "支付状态缺失或无效"},
      {"QueryOtherOrder", op("query_order", v1, kQuery), 200,
       R"({"code":1,"status":"0","out_trade_no":"B2"})", pe, "订单号缺失或不匹配"},
      {"QueryBadAmount", op("query_order", v1, kQuery), 200,
       R"({"code":1,"status":"0","out_trade_no":"A1","money":"x"})", pe, "金额无效"},
      {"QueryPaidWithoutTradeNo", op("query_order", v1, kQuery), 200,
       R"({"code":1,"status":"1","out_trade_no":"A1","money":"1.00"})", pe, "缺少支付流水号"},
      {"V2Query", op("query_order", v2(pkcs8), kQuery), 200, "", "epay_query_unsupported", "V2"},
      {"CloseBlankOrder", op("close_order", v1, R"(,"request":{})"), 200, "", pe, "缺少商户订单号"},
      {"CloseQueryFailed", op("close_order", v1, kQuery), 200, R"({"code":0,"msg":"无此订单"})",
       "epay_query_failed", "无此订单"},
      {"V2Close", op("close_order", v2(pkcs8), kQuery), 200, "", "epay_close_unsupported", "V2"},
      // Notification refusals, in the order of the checks.
      {"NotificationUnreadable", op(verify, v1, notification("[1]")), 200, "", pe, "解析易支付异步通知失败"},
      {"NotificationBadEscape", op(verify, v1, notification("pid=%zz")), 200, "", pe, "invalid URL escape"},
      {"NotificationRepeated", op(verify, v1, notification("pid=1001&pid=1001")), 200, "", pe,
       "重复参数"},
      {"NotificationOtherMerchant", op(verify, v1, notification("pid=1002")), 200, "", pe,
       "商户号不匹配"},
      {"NotificationWithoutAmount", op(verify, v1, notification("pid=1001&out_trade_no=A1")), 200,
       "", pe, "缺少订单号或金额"},
      {"NotificationSignType", op(verify, v1, notification(v1Form(with(paid(), "sign_type", "RSA")))),
       200, "", pe, "签名类型无效"},
      {"NotificationMD5", op(verify, v1, notification(v1Form(with(paid(), "sign", "0")))), 200, "",
       pe, "MD5 签名无效"},
      {"NotificationAmount", op(verify, v1, notification(v1Form(with(paid(), "money", "0.00")))),
       200, "", pe, "金额无效"},
      {"NotificationNotPaid",
       op(verify, v1, notification(v1Form(with(paid(), "trade_status", "WAIT_BUYER_PAY")))), 200,
       "", pe, "不是成功状态"},
      {"NotificationWithoutTradeNo",
       op(verify, v1, notification(v1Form(with(paid(), "trade_no", "")))), 200, "", pe,
       "缺少支付流水号"},
      {"V2NotificationSignType",
       op(verify, v2(pkcs8), notification(plugins::epayFormEncode(with(paid(), "sign_type", "MD5")))),
       200, "", pe, "签名类型无效"},
      {"V2NotificationSignature",
       op(verify, v2(pkcs8), notification(plugins::epayFormEncode(with(paid(), "sign", "AAAA")))),
       200, "", pe, "RSA 签名无效"},
      {"NotificationBodyNotBase64", op(verify, v1, R"(,"bodyBase64":"#")"), 200, "", pe, ""},
      // The operations that refuse whatever the configuration, and broken envelopes.
      {"TradeBill", op("download_trade_bill", v1, R"(,"billDate":"2024-03-01")"), 200, "", pe,
       "统一账单下载"},
      {"TradeBillBadDate", op("download_trade_bill", v1, R"(,"billDate":"2024-02-30")"), 200, "",
       pe, "billDate"},
      {"UnknownOperation", op("refund", v1), 200, "", pe, "unknown payment operation"},
      {"RequestOfWrongType", op(order, v1, R"(,"request":{"AmountFen":"100"})"), 200, "", pe, ""},
      {"EnvelopeCutShort",
       [](auto g) {
         std::string whole = envelope("create_order", v1Config(g), kOrder);
         // The text ends with the last character of the merchant key, inside a string that is
         // never closed. The parser thus fails right behind the key, where a message quoting the
         // input near the error would show it.
         return whole.substr(0, whole.find(kMerchantKey) + kMerchantKey.size());
       },
       200, "", "invalid_request", "请求不是有效 JSON"},
      {"EnvelopeWithNumberInConfig",
       [](auto g) {
         std::string whole = envelope("validate_config", v1Config(g));
         // With no extra members the envelope ends in two braces, those of the configuration and
         // of the envelope. Both are taken off, a numeric member is added to the configuration and
         // both are put back, so the JSON is well formed and only the type of the value is wrong.
         return whole.substr(0, whole.size() - 2) + R"(,"version":0}})";
       },
       200, "", "invalid_request", "请求不是有效 JSON"},
      {"OtherProtocolVersion",
       [](auto g) {
         std::string whole = envelope("validate_config", v1Config(g));
         // "payment/v1" is 10 characters long, and its first occurrence is in the protocol version
         // at the front. replace() returns a reference to the local string, but the lambda's
         // deduced return type is a plain string, so a copy is returned.
         return whole.replace(whole.find("payment/v1"), 10, "payment/v2");
       },
       200, "", "unsupported_version", "协议版本"},
  };
}

class SecretHygiene : public ::testing::TestWithParam<FailingRun> {
 protected:
  void SetUp() override {
    const FailingRun& run = GetParam();
    // All three routes give the same reply, so a run need not say which one its operation calls.
    for (auto [method, path] : {std::pair{"POST", "/mapi.php"}, {"POST", "/api/pay/create"},
                                {"GET", "/api.php"}}) {
      // The handler holds its own copy of the run and does not depend on the local reference.
      gateway_.handle(method, path, [run](const httplib::Request&, httplib::Response& r) {
        r.status = run.status;
        r.set_content(run.reply, "application/json");
      });
    }
  }

  testsupport::TestGateway gateway_;
};

TEST_P(SecretHygiene, FailureShowsNoSecret) {
  const FailingRun& run = GetParam();

  testsupport::PluginRun result = testsupport::runPlugin(run.envelope(gateway_.url()));

  // A refused operation is still a normal end of the process: the failure is told in the JSON on
  // standard output, with exit status 0 and nothing on standard error.
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  // The closing quote belongs to the comparison, so a longer code that merely begins with the
  // expected one does not pass. Together with the message this shows that the intended path ran;
  // without it, finding no leak would say little about that path.
  EXPECT_TRUE(result.out.starts_with(R"({"ok":false,"code":")" + run.code + "\""))
      << result.out;
  EXPECT_NE(result.out.find(run.message), std::string::npos) << result.out;
  EXPECT_EQ(leakIn(result.out), "") << result.out;
  EXPECT_EQ(leakIn(result.err), "");
}

// runs() is called while the tests are being registered, so the fixtures it reads must be there
// even before the first test starts.
INSTANTIATE_TEST_SUITE_P(EveryOperation, SecretHygiene, ::testing::ValuesIn(runs()),
                         [](const auto& info) { return info.param.name; });

// The check itself: a slice of any secret, in any of its forms, is found.
TEST(SecretHygieneCheck, FindsSlicesOfEverySecretForm) {
  const std::string body = pemBody(readFixture("rsa2048_pkcs1.pem"));
  const std::string der = platform::decodeBase64(body).value();
  // The slices are as short as the windows allow or slightly longer: 9 characters of the merchant
  // key hold two windows of 8, 16 bytes of DER are exactly one window, and 8 bytes of DER become
  // exactly 16 digits.
  for (const std::string& text :
       {std::string(kMerchantKey.substr(5, 9)), body.substr(700, 20), der.substr(300, 16),
        hex(der.substr(900, 8), "0123456789abcdef"), hex(der.substr(90, 8), "0123456789ABCDEF")}) {
    EXPECT_NE(leakIn("message: " + text + "."), "");
  }
  // The opposite case: an ordinary refusal must not count as a leak, or the search would prove
  // nothing.
  EXPECT_EQ(leakIn(R"({"ok":false,"code":"provider_error","message":"易支付配置缺少商户号 pid"})"), "");
}

// The read failure needs a gateway that breaks the connection in the middle of the body.
TEST(SecretHygieneReadError, FailureShowsNoSecret) {
  testsupport::RawServer gateway([](testsupport::RawConnection& c) {
    c.readRequest();
    // The header announces 100 bytes but only 10 follow, so the client has accepted the status and
    // is reading the body when the data stops.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"code\":1,");
  });
  // Both operations get the order request; it holds the MerchantOrderNo that the query needs.
  for (const char* operation : {"create_order", "query_order"}) {
    SCOPED_TRACE(operation);
    auto result = testsupport::runPlugin(envelope(operation, v1Config(gateway.url()), kOrder));
    EXPECT_TRUE(result.out.starts_with(R"({"ok":false,"code":"epay_response_read_error")"))
        << result.out;
    EXPECT_EQ(leakIn(result.out), "") << result.out;
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
