// Tests of the Epay order query, close and trade bill, against a real gateway on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "payment-plugins/aliases.h"
#include "payment-plugins/epay.h"
#include "support/error_matchers.h"
#include "support/fixtures.h"
#include "support/test_gateway.h"
#include "support/time_zone.h"

namespace plugins {
namespace {

using namespace std::chrono_literals;
using testsupport::Cause;
using testsupport::PlainErrorIs;
using testsupport::ProviderErrorIs;
using testsupport::ScopedTimeZone;
using testsupport::TestGateway;

// The v1 configuration carries this key, and the failure test searches error texts for it, so it
// must be a string that could not turn up in an error by chance.
constexpr char kKey[] = "Kk9-merchant-secret";
// Fallback text of the epay_query_failed error, used when the gateway's answer has no msg or a
// blank one. A msg with content replaces it.
constexpr char kQueryFailed[] = "易支付订单不存在或查询失败";
// This text and those down to kCloseMissingOrderNo are expected as plain errors without a provider
// code. kQueryFailed above and the two unsupported texts below come with a code.
constexpr char kPidMismatch[] = "易支付查单商户号不匹配";
constexpr char kBadStatus[] = "易支付查单支付状态缺失或无效";
constexpr char kBadOrderNo[] = "易支付查单订单号缺失或不匹配";
constexpr char kBadAmount[] = "易支付查单金额无效";
constexpr char kMissingTradeNo[] = "易支付成功订单缺少支付流水号";
constexpr char kQueryMissingOrderNo[] = "易支付查单缺少商户订单号";
constexpr char kCloseMissingOrderNo[] = "易支付关单缺少商户订单号";
constexpr char kQueryUnsupported[] = "易支付 V2 查单接口未在当前协议中实现";
constexpr char kCloseUnsupported[] = "易支付 V2 暂不支持查单及安全关单，请在支付网关核对订单";

// An expected failure, matched on the error alone.
using ErrorMatcher = ::testing::Matcher<const sdk::Error&>;

// Stands for the Paid and Closed flags of a Result: Open leaves both false, and a Result with both
// true cannot be expressed.
enum class State { Open, Paid, Closed };

// The Result for order A1.
sdk::Result order(State state, std::string status, int64_t fen, std::string tradeNo = "",
                  platform::Instant paidAt = {}) {
  // The amount is in fen, so a gateway's "10.00" is written 1000. An omitted paidAt stays the
  // default Instant, which is what a query yields when no payment time could be read.
  return sdk::Result{.MerchantOrderNo = "A1",
                     .ProviderTradeNo = std::move(tradeNo),
                     .ProviderStatus = std::move(status),
                     .AmountFen = fen,
                     .Currency = "CNY",
                     .Paid = state == State::Paid,
                     .Closed = state == State::Closed,
                     .PaidAt = paidAt};
}

// A query answer for order A1 with code 1 and the given further members.
std::string answerFor(const std::string& members) {
  // The comma is already in place, so members must be non-empty and must not end in a comma.
  // Passing "status":0 gives {"code":1,"out_trade_no":"A1","status":0}.
  return R"({"code":1,"out_trade_no":"A1",)" + members + "}";
}

// A gateway time as the tests write it, read in UTC+08:00 (the zone every test runs in).
platform::Instant chinaTime(int day, int hour) {
  // Minute and second are fixed, so a matching gateway text must end in :08:09. For example,
  // chinaTime(6, 7) is "2024-05-06 07:08:09" in China, which is 23:08:09 UTC on 5 May.
  return platform::instantFromCivil(
      platform::CivilTime{
          .year = 2024, .month = 5, .day = day, .hour = hour, .minute = 8, .second = 9},
      8 * 3600);
}

// One gateway answer and what must come of it. A Result in want demands success and equality of
// the whole Result; a matcher demands failure and is applied to the error.
struct AnswerCase {
  std::string name;
  std::string body;
  std::variant<sdk::Result, ErrorMatcher> want;
};

// Wires one provider to a gateway on this machine. GoogleTest builds a new fixture for each test,
// so the recorded requests start empty in each test but add up across the cases of a loop inside
// one.
class EpayQueryTest : public ::testing::Test {
 protected:
  sdk::Config v1() const { return {{"pid", "1001"}, {"key", kKey}, {"gateway", gateway_.url()}}; }
  // The version entry selects the V2 path; v1() leaves it out. The keys are real RSA fixtures, so
  // that a V2 call gets past the configuration check and reaches the refusal under test.
  sdk::Config v2() const {
    return {{"pid", "1001"},
            {"version", "1"},
            {"privateKey", readFixture("rsa2048_pkcs8.pem")},
            {"platformPublicKey", readFixture("rsa2048_pub_spki.pem")},
            {"gateway", gateway_.url()}};
  }

  // Serves `body` with `status` to every order query.
  void answer(std::string body, int status = 200, std::string path = "/api.php") {
    // The handler runs when a request arrives, after this function has returned, so body and
    // status are captured by value. Loops call this again for the same path and rely on the newest
    // answer being served.
    gateway_.handle("GET", path, [body, status](const httplib::Request&, httplib::Response& r) {
      r.status = status;
      r.set_content(body, "application/json");
    });
  }

  sdk::Outcome<sdk::Result> query(const std::string& orderNo) {
    return provider_.QueryOrder(sdk::Context{}, v1(), sdk::QueryRequest{orderNo});
  }
  sdk::Outcome<sdk::Result> close(const std::string& orderNo) {
    return provider_.CloseOrder(sdk::Context{}, v1(), sdk::CloseRequest{orderNo});
  }

  // The ASSERT macros need a function returning void, and they leave just this helper. A failed
  // case therefore does not stop the caller's loop from running the remaining ones.
  void expectOutcome(const sdk::Outcome<sdk::Result>& got,
                     const std::variant<sdk::Result, ErrorMatcher>& want) {
    if (const auto* result = std::get_if<sdk::Result>(&want)) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, *result);
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error(), std::get<ErrorMatcher>(want));
    }
  }

  // Queries order A1 once per case, so a case that expects success needs an answer for that order
  // number. The trace names the case in any failure reported from the shared helper.
  void runQueries(const std::vector<AnswerCase>& cases) {
    for (const AnswerCase& c : cases) {
      SCOPED_TRACE(c.name);
      answer(c.body);
      expectOutcome(query("A1"), c.want);
    }
  }

  // Members are built in the order written and destroyed in reverse: the time zone is in force
  // before the gateway, client and provider exist, and client_ must stand above provider_, whose
  // initializer uses it.
  ScopedTimeZone zone_{testsupport::kChinaZone};
  TestGateway gateway_;
  platform::HttpClient client_{platform::HttpClientOptions{.timeout = 5s}};
  // The clock is fixed at the default Instant, so no result here can depend on when the test runs.
  EpayProvider provider_{client_, [] { return platform::Instant{}; }};
};

TEST_F(EpayQueryTest, SendsOneGetOfTheOrderQueryBelowTheGatewayBase) {
  struct BaseCase {
    std::string suffix;  // appended to the gateway's URL
    std::string path;    // where the query must land
  };
  // Trailing slashes of the base are dropped before api.php is appended, however many there are:
  // "/pay//" leads to "/pay/api.php", and a path inside the base is kept.
  const std::vector<BaseCase> bases = {{"/", "/api.php"}, {"/pay//", "/pay/api.php"}};
  for (const BaseCase& base : bases) {
    SCOPED_TRACE(base.suffix);
    // A separate gateway for each base keeps the request count below at exactly one.
    TestGateway gateway;
    gateway.handle("GET", base.path, [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"code":1,"out_trade_no":"A-1/2","status":0,"money":"1"})",
                    "application/json");
    });
    // Blanks around pid and key, including the ideographic space U+3000, must be trimmed, while
    // the blank inside the key is part of it and must be sent.
    const sdk::Config config = {
        {"pid", " 1001 "}, {"key", "\t k&y 9\u3000"}, {"gateway", gateway.url() + base.suffix}};

    auto got = provider_.QueryOrder(sdk::Context{}, config, sdk::QueryRequest{"A-1/2"});

    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->MerchantOrderNo, "A-1/2");
    auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // Parameters are sorted by name and form-encoded: the trimmed key "k&y 9" becomes k%26y+9, and
    // the slash in the order number becomes %2F so that it stays inside its value.
    EXPECT_EQ(requests[0].target,
              base.path + "?act=order&key=k%26y+9&out_trade_no=A-1%2F2&pid=1001");
    EXPECT_EQ(requests[0].body, "");
  }
}

TEST_F(EpayQueryTest, SendsTheOrderNumberUntrimmedAndComparesTheAnswerByteForByte) {
  // The gateway echoes the order number it decoded; string members are trimmed on decoding.
  gateway_.handle("GET", "/api.php", [](const httplib::Request& request, httplib::Response& r) {
    r.set_content(R"({"code":1,"status":0,"money":"1","out_trade_no":")" +
                      request.get_param_value("out_trade_no") + R"("})",
                  "application/json");
  });

  // The gateway receives and echoes " A1 ", but decoding trims the answer to "A1". That differs
  // from the number asked for, so the query fails although both sides meant the same text.
  auto got = query(" A1 ");

  EXPECT_THAT(got, PlainErrorIs(kBadOrderNo));
  auto requests = gateway_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The ampersands on both sides pin the entire value: each blank must arrive as a plus sign, with
  // nothing added or cut.
  EXPECT_NE(requests[0].query.find("&out_trade_no=+A1+&"), std::string::npos) << requests[0].query;
}

// The code is compared as trimmed text, not as a number: 1 and " 1 " pass, 1.0 and "01" do not. A
// failing code is reported before a foreign pid, and a foreign pid before a bad status. A pid that
// is absent or null is accepted.
TEST_F(EpayQueryTest, GatewayCodeAndMerchantAreCheckedBeforeTheOrder) {
  // A complete paid order, so that in the failing cases the code or the pid is the one thing that
  // can cause the refusal.
  const std::string paid = R"("status":1,"money":"10.00","trade_no":"T1")";
  const sdk::Result paidOrder = order(State::Paid, "1", 1000, "T1");
  runQueries({
      {"code number 1", answerFor(paid), paidOrder},
      {"code string 1 with blanks", R"({"code":" 1 ","out_trade_no":"A1",)" + paid + "}",
       paidOrder},
      {"code number 1.0", R"({"code":1.0,"out_trade_no":"A1",)" + paid + "}",
       ProviderErrorIs("epay_query_failed", kQueryFailed, false, Cause::None)},
      {"code string 01", R"({"code":"01","out_trade_no":"A1",)" + paid + "}",
       ProviderErrorIs("epay_query_failed", kQueryFailed, false, Cause::None)},
      {"code 0 with msg", R"({"code":0,"msg":"  订单不存在 "})",
       ProviderErrorIs("epay_query_failed", "订单不存在", false, Cause::None)},
      {"code -1 with msg and a paid order",
       R"({"code":-1,"msg":"签名错误","out_trade_no":"A1",)" + paid + "}",
       ProviderErrorIs("epay_query_failed", "签名错误", false, Cause::None)},
      {"code 0 without msg", R"({"code":0})",
       ProviderErrorIs("epay_query_failed", kQueryFailed, false, Cause::None)},
      {"code 0 with blank msg", R"({"code":0,"msg":" \u3000"})",
       ProviderErrorIs("epay_query_failed", kQueryFailed, false, Cause::None)},
      {"no code", R"({"msg":null,"out_trade_no":"A1",)" + paid + "}",
       ProviderErrorIs("epay_query_failed", kQueryFailed, false, Cause::None)},
      {"null document", "null",
       ProviderErrorIs("epay_query_failed", kQueryFailed, false, Cause::None)},
      {"code 0 for another merchant", R"({"code":0,"pid":"1002","msg":"无此订单"})",
       ProviderErrorIs("epay_query_failed", "无此订单", false, Cause::None)},
      {"pid of another merchant", answerFor(R"("pid":"1002",)" + paid), PlainErrorIs(kPidMismatch)},
      {"another merchant before a bad status", answerFor(R"("pid":1002,"status":2)"),
       PlainErrorIs(kPidMismatch)},
      {"pid as a number", answerFor(R"("pid":1001,)" + paid), paidOrder},
      {"pid with blanks", answerFor(R"("pid":" 1001 ",)" + paid), paidOrder},
      {"pid null", answerFor(R"("pid":null,)" + paid), paidOrder},
  });
}

// The checks run as status, order number, amount, then trade number, which is required for paid
// orders alone. Cases with two faults pin this order: status 2 together with order B2 must report
// the status.
TEST_F(EpayQueryTest, AnswerIsCheckedInOrderBeforeItBecomesAResult) {
  // A valid amount and trade number, so that the cases using it turn on the status or the order
  // number.
  const std::string tail = R"("money":"10.00","trade_no":"T1")";
  // Paired members work by first non-blank value: status before trade_status, money before
  // total_amount, trade_no before api_trade_no, endtime before gmt_payment. A value that is
  // present but bad does not fall back: money "0.00" is refused, and an unreadable endtime leaves
  // the time unset without failing the query. Amounts need at most two decimals, so "5.5" gives
  // 550 fen and "1.234" is an error.
  runQueries({
      // Status words.
      {"status 1", answerFor(R"("status":1,)" + tail), order(State::Paid, "1", 1000, "T1")},
      {"TRADE_SUCCESS", answerFor(R"("status":"TRADE_SUCCESS",)" + tail),
       order(State::Paid, "TRADE_SUCCESS", 1000, "T1")},
      {"status 0 without trade number", answerFor(R"("status":"0","money":"10.00")"),
       order(State::Open, "0", 1000)},
      {"WAIT_BUYER_PAY", answerFor(R"("status":"WAIT_BUYER_PAY","money":"10.00")"),
       order(State::Open, "WAIT_BUYER_PAY", 1000)},
      {"trade_status TRADE_CLOSED", answerFor(R"("trade_status":"TRADE_CLOSED","money":"3")"),
       order(State::Closed, "TRADE_CLOSED", 300)},
      {"empty status falls back",
       answerFor(R"("status":"","trade_status":"TRADE_SUCCESS",)" + tail),
       order(State::Paid, "TRADE_SUCCESS", 1000, "T1")},
      {"status wins over trade_status",
       answerFor(R"("status":"0","trade_status":"TRADE_SUCCESS",)" + tail),
       order(State::Open, "0", 1000, "T1")},
      {"status 2", answerFor(R"("status":2,)" + tail), PlainErrorIs(kBadStatus)},
      {"status 1.0", answerFor(R"("status":1.0,)" + tail), PlainErrorIs(kBadStatus)},
      {"lower-case trade_success", answerFor(R"("status":"trade_success",)" + tail),
       PlainErrorIs(kBadStatus)},
      {"both empty", answerFor(R"("status":"","trade_status":"",)" + tail),
       PlainErrorIs(kBadStatus)},
      {"status before order number", R"({"code":1,"status":2,"out_trade_no":"B2"})",
       PlainErrorIs(kBadStatus)},
      // Order number.
      {"no out_trade_no", R"({"code":1,"status":1,"money":"10.00","trade_no":"T1"})",
       PlainErrorIs(kBadOrderNo)},
      {"out_trade_no in another case", R"({"code":1,"out_trade_no":"a1","status":1,)" + tail + "}",
       PlainErrorIs(kBadOrderNo)},
      {"order number before amount", R"({"code":1,"out_trade_no":"B2","status":0,"money":"0"})",
       PlainErrorIs(kBadOrderNo)},
      // Amounts.
      {"total_amount fallback", answerFor(R"("status":0,"total_amount":5)"),
       order(State::Open, "0", 500)},
      {"blank money falls back", answerFor(R"("status":0,"money":" ","total_amount":"5.5")"),
       order(State::Open, "0", 550)},
      {"money as a number", answerFor(R"("status":0,"money":10.5,"total_amount":"1")"),
       order(State::Open, "0", 1050)},
      {"money 0.00", answerFor(R"("status":0,"money":"0.00")"), PlainErrorIs(kBadAmount)},
      {"money 1.234", answerFor(R"("status":0,"money":"1.234")"), PlainErrorIs(kBadAmount)},
      {"money negative", answerFor(R"("status":0,"money":"-1")"), PlainErrorIs(kBadAmount)},
      {"money unreadable", answerFor(R"("status":0,"money":"ten")"), PlainErrorIs(kBadAmount)},
      {"no amount", answerFor(R"("status":0)"), PlainErrorIs(kBadAmount)},
      {"amount before trade number", answerFor(R"("status":1,"money":"0")"),
       PlainErrorIs(kBadAmount)},
      // Trade numbers.
      {"TRADE_SUCCESS without trade number",
       answerFor(R"("status":"TRADE_SUCCESS","money":"10.00")"), PlainErrorIs(kMissingTradeNo)},
      {"status 1 with blank trade numbers",
       answerFor(R"("status":1,"money":"10.00","trade_no":" ","api_trade_no":"")"),
       PlainErrorIs(kMissingTradeNo)},
      {"api_trade_no fallback", answerFor(R"("status":1,"money":"10.00","api_trade_no":"AP9")"),
       order(State::Paid, "1", 1000, "AP9")},
      {"trade_no wins",
       answerFor(R"("status":1,"money":"10.00","trade_no":"T1","api_trade_no":"AP9")"),
       order(State::Paid, "1", 1000, "T1")},
      // Payment times, whatever the status.
      {"endtime on an unpaid order",
       answerFor(R"("status":0,"money":"10.00","endtime":"2024-05-06 07:08:09")"),
       order(State::Open, "0", 1000, "", chinaTime(6, 7))},
      {"gmt_payment fallback",
       answerFor(
           R"("status":1,"money":"10.00","trade_no":"T1","endtime":"","gmt_payment":"2024-05-07 10:08:09")"),
       order(State::Paid, "1", 1000, "T1", chinaTime(7, 10))},
      {"unreadable endtime hides gmt_payment",
       answerFor(
           R"("status":1,"money":"10.00","trade_no":"T1","endtime":"yesterday","gmt_payment":"2024-05-07 10:08:09")"),
       order(State::Paid, "1", 1000, "T1")},
  });
}

// Calls epayResult directly with decoded members, which allows an empty expected order number; a
// query would refuse that before sending.
TEST(EpayResult, MissingOrderNumberMatchesNothing) {
  // With "" both sides are equal byte for byte, yet the answer must still be refused: an empty
  // out_trade_no identifies no order. Status and amount are valid, so nothing else can be at
  // fault.
  for (const std::string orderNo : {"", "A1"}) {
    SCOPED_TRACE("[" + orderNo + "]");
    auto got = epayResult({{"status", "0"}, {"money", "1"}, {"out_trade_no", ""}}, orderNo);
    EXPECT_THAT(got, PlainErrorIs(kBadOrderNo));
  }
}

TEST_F(EpayQueryTest, GatewayFailuresPassUnchangedAndNeverShowTheKey) {
  std::string closedURL;
  {
    // Starting a gateway and destroying it at the end of the block leaves a URL whose port no
    // longer has a listener, which gives a refused connection.
    TestGateway closed;
    closedURL = closed.url();
  }
  // The code and the temporary flag are both checked, since the flag differs within one code: HTTP
  // 503 is temporary and 404 is not, "<html>" is temporary and "{}{}" is not.
  struct FailureCase {
    std::string name;
    std::string gateway;
    int status;
    std::string body;
    std::string code;
    bool temporary;
  };
  // The 503 answer carries a well-formed body with code 1, which shows that the HTTP status is
  // judged before the body is read.
  const std::vector<FailureCase> cases = {
      {"refused connection", closedURL, 200, "", "epay_transport_error", true},
      {"server error", gateway_.url(), 503, R"({"code":1})", "epay_http_error", true},
      {"not found", gateway_.url(), 404, "", "epay_http_error", false},
      {"not JSON", gateway_.url(), 200, "<html>", "epay_response_parse_error", true},
      {"two objects", gateway_.url(), 200, "{}{}", "epay_response_parse_error", false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused-connection case sets this answer too, but its query goes to the closed URL and
    // does not meet it.
    answer(c.body, c.status);
    sdk::Config config = v1();
    config["gateway"] = c.gateway;

    auto got = provider_.QueryOrder(sdk::Context{}, config, sdk::QueryRequest{"A1"});

    ASSERT_FALSE(got);
    // A null pointer means a plain error. The assertion ends the test before the pointer is used.
    const sdk::ProviderError* error = got.error().asProviderError();
    ASSERT_NE(error, nullptr) << got.error().text();
    EXPECT_EQ(error->Code, c.code);
    EXPECT_EQ(error->Temporary, c.temporary);
    // Walks from the reported error down its chain of causes. The key travels in the query string,
    // so an error at any depth that quoted the request URL would reveal it.
    for (const sdk::Error* e = &got.error(); e; e = e->cause()) {
      EXPECT_EQ(e->text().find(kKey), std::string::npos) << e->text();
    }
  }
}

// Closing is a query whose unpaid result is rewritten: Closed becomes true and the status
// TRADE_CLOSED, while amount, trade number and payment time stay as queried. A paid order comes
// back unchanged, so the caller can see that it was not closed.
TEST_F(EpayQueryTest, CloseReportsAnUnpaidOrderClosedAndAPaidOneAsItIs) {
  const std::vector<AnswerCase> cases = {
      {"paid",
       answerFor(R"("status":1,"money":"10.00","trade_no":"T1","endtime":"2024-05-06 07:08:09")"),
       order(State::Paid, "1", 1000, "T1", chinaTime(6, 7))},
      {"status 0 keeps what was queried",
       answerFor(R"("status":0,"money":"2.50","trade_no":"T2","endtime":"2024-05-06 07:08:09")"),
       order(State::Closed, "TRADE_CLOSED", 250, "T2", chinaTime(6, 7))},
      {"WAIT_BUYER_PAY", answerFor(R"("status":"WAIT_BUYER_PAY","money":"10.00")"),
       order(State::Closed, "TRADE_CLOSED", 1000)},
      {"already closed", answerFor(R"("trade_status":"TRADE_CLOSED","money":"10.00")"),
       order(State::Closed, "TRADE_CLOSED", 1000)},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.body);
    // The fixture's gateway keeps the requests of earlier cases, so each case is measured by the
    // increase.
    const size_t before = gateway_.requests().size();

    expectOutcome(close("A1"), c.want);

    auto requests = gateway_.requests();
    // Exactly one more request proves that no separate close call goes to the gateway; the two
    // checks below prove that this one is the query.
    ASSERT_EQ(requests.size(), before + 1) << "only the query is sent";
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().path, "/api.php");
  }
}

// Covers the three sources of a query failure: the gateway's code or merchant, a refused answer,
// and the HTTP status. In none of them may close report the order as closed.
TEST_F(EpayQueryTest, CloseReturnsTheQueryErrorUnchanged) {
  const std::vector<AnswerCase> cases = {
      {"query failed", R"({"code":0,"msg":"订单不存在"})",
       ProviderErrorIs("epay_query_failed", "订单不存在", false, Cause::None)},
      {"another merchant", answerFor(R"("pid":"1002","status":0,"money":"1")"),
       PlainErrorIs(kPidMismatch)},
      {"answer refused", answerFor(R"("status":"TRADE_SUCCESS","money":"1")"),
       PlainErrorIs(kMissingTradeNo)},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.body);
    expectOutcome(close("A1"), c.want);
  }

  // Sent after the loop because AnswerCase has no HTTP status. The expected text ends in the
  // number that was served.
  answer("", 502);
  EXPECT_THAT(close("A1"), ProviderErrorIs("epay_http_error", "易支付 HTTP 状态异常: 502", true));
}

TEST_F(EpayQueryTest, VersionTwoRefusesWithoutSending) {
  // A good paid order is on offer, so a V2 call that did send its query would find an answer here
  // instead of failing for some other reason.
  answer(answerFor(R"("status":1,"money":"1","trade_no":"T1")"));

  auto queried = provider_.QueryOrder(sdk::Context{}, v2(), sdk::QueryRequest{"A1"});
  auto closed = provider_.CloseOrder(sdk::Context{}, v2(), sdk::CloseRequest{"A1"});

  EXPECT_THAT(queried,
              ProviderErrorIs("epay_query_unsupported", kQueryUnsupported, false, Cause::None));
  EXPECT_THAT(closed,
              ProviderErrorIs("epay_close_unsupported", kCloseUnsupported, false, Cause::None));
  // The refusal must come before any traffic, for query and close alike.
  EXPECT_TRUE(gateway_.requests().empty());
}

// Pins the order of refusals: the configuration first, then the blank order number, then the
// missing V2 support. Hence a valid V2 configuration with a blank number reports the number, not
// the unsupported call.
TEST_F(EpayQueryTest, BlankOrderNumberIsRefusedAfterTheConfigurationAndBeforeSending) {
  struct BlankCase {
    std::string name;
    sdk::Config config;
    std::string queryError;
    std::string closeError;
  };
  // Each broken configuration is a valid one with a single entry spoiled, so the expected error
  // can come from that entry alone.
  sdk::Config v1NoKey = v1();
  v1NoKey.erase("key");
  sdk::Config v2BadKey = v2();
  v2BadKey["privateKey"] = "not a key";
  const std::vector<BlankCase> cases = {
      {"V1", v1(), kQueryMissingOrderNo, kCloseMissingOrderNo},
      {"V2", v2(), kQueryMissingOrderNo, kCloseMissingOrderNo},
      {"empty configuration", {}, "易支付配置缺少商户号 pid", "易支付配置缺少商户号 pid"},
      {"V1 without key", v1NoKey, "易支付 V1 配置缺少商户密钥 key",
       "易支付 V1 配置缺少商户密钥 key"},
  };
  for (const BlankCase& c : cases) {
    // Blank means empty after trimming, with U+3000 counted as a blank. Trimming serves this check
    // alone; a number with content is sent with its blanks, as the untrimmed test above shows.
    for (const std::string orderNo : {"", "  ", "\t\u3000"}) {
      SCOPED_TRACE(c.name + " [" + orderNo + "]");
      auto queried = provider_.QueryOrder(sdk::Context{}, c.config, sdk::QueryRequest{orderNo});
      auto closed = provider_.CloseOrder(sdk::Context{}, c.config, sdk::CloseRequest{orderNo});
      EXPECT_THAT(queried, PlainErrorIs(c.queryError));
      EXPECT_THAT(closed, PlainErrorIs(c.closeError));
    }
  }
  // A broken V2 key is reported as ValidateConfig reports it, before the blank order number.
  auto queried = provider_.QueryOrder(sdk::Context{}, v2BadKey, sdk::QueryRequest{""});
  auto closed = provider_.CloseOrder(sdk::Context{}, v2BadKey, sdk::CloseRequest{""});
  // The expected text is taken from ValidateConfig itself, so the wording of the key error may
  // change without touching this test, as long as all three calls agree.
  auto validated = provider_.ValidateConfig(v2BadKey);
  ASSERT_FALSE(validated);
  ASSERT_FALSE(queried);
  ASSERT_FALSE(closed);
  EXPECT_EQ(queried.error().text(), validated.error().text());
  EXPECT_EQ(closed.error().text(), validated.error().text());
  // Covers the whole test: none of the refused calls above may have reached the gateway.
  EXPECT_TRUE(gateway_.requests().empty());
}

// Neither the configuration nor the date affects the outcome: an empty configuration and the
// gateway "::" give the same error as valid ones, so the bill call must not validate first.
TEST_F(EpayQueryTest, TradeBillIsAlwaysNotFound) {
  const std::vector<sdk::Config> configs = {{}, v1(), v2(), {{"gateway", "::"}}};
  // The default Instant, an ordinary day and the last day of year 9999 stand for the ends and the
  // middle of the range.
  const std::vector<platform::Instant> dates = {
      platform::Instant{}, chinaTime(6, 0),
      platform::instantFromCivil(platform::CivilTime{.year = 9999, .month = 12, .day = 31}, 0)};
  for (const sdk::Config& config : configs) {
    for (const platform::Instant& date : dates) {
      auto got = provider_.DownloadTradeBill(sdk::Context{}, config, date);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(),
                "payment provider trade bill not found: 易支付未提供统一账单下载接口");
      EXPECT_EQ(got.error().asProviderError(), nullptr);
      // The error must match the sentinel under both the sdk and the plugins name, so callers may
      // test for either. It must not match the order sentinel, or a missing bill could be taken
      // for a missing order.
      EXPECT_TRUE(got.error().is(sdk::ErrTradeBillNotFound()));
      EXPECT_TRUE(got.error().is(plugins::ErrTradeBillNotFound()));
      EXPECT_FALSE(got.error().is(sdk::ErrOrderNotFound()));
    }
  }
  EXPECT_TRUE(gateway_.requests().empty());
}

}  // namespace
}  // namespace plugins
