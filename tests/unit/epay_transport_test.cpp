// Tests of the Epay gateway transport and answer decoding, against a real server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <optional>
#include <string>

#include "payment-plugins/epay.h"
#include "support/error_matchers.h"
#include "support/test_gateway.h"

namespace {

using namespace std::chrono_literals;
using plugins::EpayParams;
using plugins::EpayProvider;
using plugins::EpayResponse;
using testsupport::Cause;
using testsupport::ProviderErrorIs;
using testsupport::TestGateway;

// The largest body that still decodes. The size tests serve exactly this many bytes, then one byte
// more, so the limit itself counts as allowed.
constexpr size_t kMaxAnswer = 2 * 1024 * 1024;

using Exchange = sdk::Outcome<EpayResponse>;
using ErrorMatcher = ::testing::Matcher<const Exchange&>;

// A JSON object of exactly `size` bytes.
std::string objectOfSize(size_t size) {
  // The fixed parts take 17 and 2 bytes, so a size below 19 would wrap the unsigned subtraction
  // and make the string constructor throw.
  const std::string head = R"({"code":1,"pad":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Runs a provider against a real local server. Member order matters: the provider is given the
// client, so the client is declared first and outlives it.
class EpayTransport : public ::testing::Test {
 protected:
  // Serves one fixed answer to GET /api.php and fetches it through getJSON.
  Exchange fetch(int status, const std::string& body) {
    // Status and body are captured by value because the handler runs on the server's side. Tests
    // call this repeatedly with other answers and rely on the newest handler for the path being
    // the one that replies.
    gateway_.handle("GET", "/api.php", [status, body](const httplib::Request&,
                                                      httplib::Response& r) {
      r.status = status;
      r.set_content(body, "application/json");
    });
    // The query is part of the URL handed in, which lets a test check that it reaches the server
    // unchanged.
    return provider_.getJSON(sdk::Context{}, gateway_.url() + "/api.php?act=order");
  }

  // The configuration record of a V1 merchant of that gateway; its settings live as long as the
  // fixture, as the record's texts point into them.
  plugins::EpayConfig configFor(const std::string& gateway) {
    // The list keeps the address of an element when more are added, so a record from an earlier
    // call still points at live text. A vector could move its elements here.
    const sdk::Config& settings = settings_.emplace_back(
        sdk::Config{{"gateway", gateway}, {"pid", "1001"}, {"key", "merchant-key"}});
    auto config = plugins::readEpayConfig(settings);
    // ASSERT cannot be used in a function that returns a value. A failed read is reported here,
    // and the empty record below lets the test carry on to its own checks.
    EXPECT_TRUE(config) << config.error().text();
    return std::move(config).value_or(plugins::EpayConfig{});
  }

  std::list<sdk::Config> settings_;

  TestGateway gateway_;
  // Uses the plug-in's own gateway options instead of the client's defaults, so these tests run
  // under the settings the plug-in asks for.
  platform::HttpClient client_{plugins::gatewayClientOptions()};
  // The clock is fixed at a default instant, which keeps the tests independent of the time of day.
  EpayProvider provider_{client_, [] { return platform::Instant{}; }};
};

TEST_F(EpayTransport, DecodesAnAnswerOfExactlyTheLimit) {
  auto got = fetch(200, objectOfSize(kMaxAnswer));

  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(plugins::epayField(*got, "code"), "1");
  // The 19 bytes are the text around the padding: 17 before it and 2 after it.
  EXPECT_EQ(plugins::epayField(*got, "pad").size(), kMaxAnswer - 19);
}

// With 404 or 503 a status check made first would give epay_http_error instead, so the expected
// code shows which check comes first.
TEST_F(EpayTransport, RefusesAnswersBeyondTheLimitBeforeLookingAtTheStatus) {
  const auto tooLarge =
      ProviderErrorIs("epay_response_too_large", "易支付响应过大", false, Cause::None);
  for (int status : {200, 404, 503}) {
    // One byte over tests the exact edge; three times the limit tests a body that goes on well
    // past the point of refusal.
    for (size_t size : {kMaxAnswer + 1, 3 * kMaxAnswer}) {
      SCOPED_TRACE(testing::Message() << status << " " << size);
      EXPECT_THAT(fetch(status, objectOfSize(size)), tooLarge);
    }
  }
}

// Covers both edges: 300 is the first status refused, and the temporary flag turns from false at
// 499 to true at 500. The 300 answer has no Location header, so there is no redirect to follow.
TEST_F(EpayTransport, StatusOutsideTwoHundredsIsAnHttpErrorWithoutDecoding) {
  struct Case {
    int status;
    bool temporary;
  };
  for (const Case& c : {Case{300, false}, Case{404, false}, Case{499, false}, Case{500, true},
                        Case{503, true}}) {
    SCOPED_TRACE(c.status);
    const auto httpError =
        ProviderErrorIs("epay_http_error", "易支付 HTTP 状态异常: " + std::to_string(c.status),
                        c.temporary, Cause::None);
    // The same error must come for a broken body and for a valid one, which shows that the body
    // has no say once the status is refused.
    EXPECT_THAT(fetch(c.status, "not json at all"), httpError);
    EXPECT_THAT(fetch(c.status, R"({"code":1})"), httpError);
  }
}

// 299 is the last accepted status; the test above starts at 300.
TEST_F(EpayTransport, AcceptsEveryTwoHundredStatus) {
  for (int status : {200, 201, 299}) {
    SCOPED_TRACE(status);
    auto got = fetch(status, R"({"code":1})");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(plugins::epayField(*got, "code"), "1");
  }
}

// Separates two failures that share a code. A body that does not start with a complete object or
// null is temporary and carries the parser's cause; extra text after a complete value is permanent
// and has no cause.
TEST_F(EpayTransport, BodyMustBeOneObjectOrNull) {
  const ErrorMatcher notJSON =
      ProviderErrorIs("epay_response_parse_error", "易支付响应不是有效 JSON", true, Cause::Some);
  const ErrorMatcher trailing =
      ProviderErrorIs("epay_response_parse_error", "易支付响应包含多余内容", false, Cause::None);
  struct Case {
    const char* name;
    std::string body;
    std::optional<ErrorMatcher> error;  // none: decodes
  };
  // The UTF-8 byte-order mark. One in front of the object is skipped; a second one is left for the
  // parser, which refuses it.
  const std::string bom = "\xEF\xBB\xBF";
  // Blanks, tabs and line breaks may surround the value. Other valid JSON values, such as an empty
  // array or a number, are refused just like broken text.
  const Case cases[] = {
      {"null", "null", std::nullopt},
      {"null with blanks", " \r\n null \n", std::nullopt},
      {"object", R"({"code":1})", std::nullopt},
      {"object then blanks and line feeds", "{\"code\":1} \n\r\n\t \n", std::nullopt},
      {"byte-order mark before an object", bom + R"({"code":1})", std::nullopt},
      {"empty array", "[]", notJSON},
      {"number", "1", notJSON},
      {"true", "true", notJSON},
      {"string", R"("{\"code\":1}")", notJSON},
      {"empty", "", notJSON},
      {"blanks", " \t\r\n ", notJSON},
      {"byte-order mark alone", bom, notJSON},
      {"two byte-order marks", bom + bom + R"({"code":1})", notJSON},
      {"syntax error", R"({"code":1,})", notJSON},
      {"cut short", R"({"code":)", notJSON},
      {"object then a second object", R"({"code":1}{"code":2})", trailing},
      {"object then a stray letter", "{\"code\":1}\n x", trailing},
      {"null then a letter", "null x", trailing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fetch(200, c.body);
    if (c.error) {
      EXPECT_THAT(got, *c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    // A null body decodes to an empty response, while the accepted objects hold a code member, so
    // the body's own text tells which result to expect.
    EXPECT_EQ(got->empty(), c.body.find("code") == std::string::npos);
  }
}

// Strings lose the blanks at both ends, including the wide and no-break spaces written as JSON
// escapes. Numbers keep the spelling they had in the answer, so 2.50 does not become 2.5. Objects,
// arrays, booleans and null become empty text.
TEST_F(EpayTransport, MembersBecomeTextByTheirKind) {
  auto got = fetch(200, R"({
    "code": 1, "msg": "  成功 ", "money": "1.50", "total_amount": 1.0,
    "payurl": {"url": "https://pay.example/x"}, "qrcode": true, "urlscheme": null, "list": [1],
    "n1": 2.50, "n2": 1e3, "n3": -0, "n4": 1E+3, "wide": "\u3000hi\u00a0",
    "Code": "upper", "dup": "first", "dup": "second"})");

  ASSERT_TRUE(got) << got.error().text();
  // Names are case-sensitive, so Code and code stay apart, and the last of two equal names wins.
  const EpayResponse expected{
      {"code", "1"},      {"msg", "成功"},        {"money", "1.50"}, {"total_amount", "1.0"},
      {"payurl", ""},     {"qrcode", ""},         {"urlscheme", ""}, {"list", ""},
      {"n1", "2.50"},     {"n2", "1e3"},          {"n3", "-0"},      {"n4", "1E+3"},
      {"wide", "hi"},     {"Code", "upper"},      {"dup", "second"},
  };
  EXPECT_EQ(*got, expected);
  // A missing member reads as empty text, the same as one sent as null, so epayField alone cannot
  // tell the two apart.
  EXPECT_EQ(plugins::epayField(*got, "absent"), "");
}

// A space becomes a plus sign, and bytes other than letters, digits and the four marks - _ . ~
// become upper-case percent escapes, byte by byte for UTF-8 text.
TEST(EpayFormEncode, SortsNamesAndEscapesEveryByteButUnreserved) {
  struct Case {
    const char* name;
    EpayParams params;
    std::string encoded;
  };
  // An empty value keeps its name and equals sign, as return_url shows. Sorting compares bytes, so
  // upper-case B comes before lower-case a.
  const Case cases[] = {
      {"order fields",
       {{"pid", "1001"}, {"name", "VIP 会员"}, {"return_url", ""}},
       "name=VIP+%E4%BC%9A%E5%91%98&pid=1001&return_url="},
      {"reserved characters",
       {{"notify_url", "https://a.example/n?x=1&y=a+b/c"}, {"k ~", "-_.~*'()!"}},
       "k+~=-_.~%2A%27%28%29%21&notify_url=https%3A%2F%2Fa.example%2Fn%3Fx%3D1%26y%3Da%2Bb%2Fc"},
      {"byte order of names", {{"b", "1"}, {"B", "2"}, {"a", "3"}}, "B=2&a=3&b=1"},
      {"control and high bytes", {{"v", std::string("\t\n\x7f\xff", 4)}}, "v=%09%0A%7F%FF"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugins::epayFormEncode(c.params), c.encoded);
  }
}

// Slashes at the end of the configured base are dropped before the path is added, while a path
// inside the base is kept: /sub/ and /mapi.php give /sub/mapi.php.
TEST_F(EpayTransport, PostFormSendsTheEncodedBodyBelowTheGatewayBase) {
  struct Case {
    const char* name;
    std::string base;
    std::string target;
  };
  const Case cases[] = {
      {"plain base", "", "/mapi.php"},
      {"trailing slashes", "///", "/mapi.php"},
      {"base with a path", "/sub/", "/sub/mapi.php"},
  };
  // Both targets need a handler, because the last case posts below /sub.
  gateway_.handle("POST", "/mapi.php", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(R"({"code":1})", "application/json");
  });
  gateway_.handle("POST", "/sub/mapi.php", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(R"({"code":1})", "application/json");
  });
  const EpayParams params{{"pid", "1001"}, {"name", "VIP 会员"}, {"return_url", ""}};
  const std::string body = "name=VIP+%E4%BC%9A%E5%91%98&pid=1001&return_url=";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = provider_.postForm(sdk::Context{}, configFor(gateway_.url() + c.base),
                                  "/mapi.php", params);

    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(plugins::epayField(*got, "code"), "1");
    // The record of requests grows over the loop, so the newest entry is the one this case sent.
    auto received = gateway_.requests();
    ASSERT_FALSE(received.empty());
    const auto& sent = received.back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.body, body);
    EXPECT_EQ(sent.header("Content-Length"), std::to_string(body.size()));
    // Looking up a header gives one value even if it was sent twice, so the count is checked
    // separately.
    EXPECT_EQ(sent.headers.count("Content-Type"), 1u);
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(sent.hasHeader("Transfer-Encoding"));
  }
}

// The whole request target is compared, so a changed or re-encoded query would fail here too.
TEST_F(EpayTransport, GetJSONSendsNoBodyAndNoHeaderOfItsOwn) {
  auto got = fetch(200, R"({"code":1})");

  ASSERT_TRUE(got) << got.error().text();
  auto received = gateway_.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, "/api.php?act=order");
  EXPECT_EQ(received[0].body, "");
  EXPECT_FALSE(received[0].hasHeader("Content-Type"));
  EXPECT_FALSE(received[0].hasHeader("Content-Length"));
}

TEST_F(EpayTransport, RefusedConnectionIsATemporaryTransportError) {
  std::string closedURL;
  {
    // The gateway is destroyed at the end of this block, which leaves a port that nothing listens
    // on and a connection that is refused at once.
    TestGateway closed;
    closedURL = closed.url();
  }
  const auto transport =
      ProviderErrorIs("epay_transport_error", "易支付网络请求失败", true, Cause::Some);

  // GET and POST must report the same error, since both fail before an answer exists.
  EXPECT_THAT(provider_.getJSON(sdk::Context{}, closedURL + "/api.php?act=order"), transport);
  EXPECT_THAT(provider_.postForm(sdk::Context{}, configFor(closedURL), "/mapi.php", {}), transport);
}

TEST_F(EpayTransport, UnparsableURLFailsBeforeSending) {
  // An unclosed IPv6 bracket, a port that is not a number and a broken percent escape. The last
  // one contains key=, which gives the check on the message something to find.
  for (const char* url : {"http://[::1/api.php", "http://127.0.0.1:80x/api.php",
                          "http://127.0.0.1/api.php?key=%zz"}) {
    SCOPED_TRACE(url);
    auto got = provider_.getJSON(sdk::Context{}, url);

    ASSERT_FALSE(got);
    // A malformed URL gives a plain error, without a provider code, unlike the failures of an
    // exchange that has started.
    EXPECT_EQ(got.error().asProviderError(), nullptr);
    // An order query's URL carries the merchant key; the message must not repeat it.
    EXPECT_EQ(got.error().text().find("key="), std::string::npos);
  }
}

// The dividing line is the head of the answer: a time-out before it is a transport error, a
// time-out after it is a read error.
TEST_F(EpayTransport, TimeLimitSeparatesTransportFromReadErrors) {
  gateway_.handle("GET", "/silent", [this](const httplib::Request&, httplib::Response& r) {
    // The wait is far longer than the client's 300 ms, so the client gives up first.
    gateway_.pause(60s);
    r.set_content("{}", "application/json");
  });
  gateway_.handle("GET", "/slow", [this](const httplib::Request&, httplib::Response& r) {
    // Four bytes are announced. The first call sends three and the second stalls before the
    // closing brace, so the client has the head and part of the body when its time runs out.
    r.set_content_provider(4, "application/json",
                           [this](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset > 0 && !gateway_.pause(60s)) return false;
                             sink.write(offset == 0 ? "{\"a" : "}", offset == 0 ? 3 : 1);
                             return true;
                           });
  });
  // This test needs a short limit, so it builds its own client and provider instead of using the
  // fixture's.
  platform::HttpClient shortClient(platform::HttpClientOptions{.timeout = 300ms});
  EpayProvider provider(shortClient, [] { return platform::Instant{}; });

  EXPECT_THAT(provider.getJSON(sdk::Context{}, gateway_.url() + "/silent"),
              ProviderErrorIs("epay_transport_error", "易支付网络请求失败", true, Cause::Some));
  EXPECT_THAT(provider.getJSON(sdk::Context{}, gateway_.url() + "/slow"),
              ProviderErrorIs("epay_response_read_error", "读取易支付响应失败", true,
                              Cause::Some));
}

}  // namespace
