// End-to-end tests of gateway answers that an HTTP server library does not write, through the
// executable over real pipes: chunked bodies that end in a trailer section (as a proxy or CDN in
// front of a gateway may add), and status lines whose three digits name no known class.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "support/case_file.h"
#include "support/process.h"
#include "support/raw_server.h"

namespace {

struct FramingCase {
  std::string name;
  std::string operation;  // and its request record, as envelope members
  std::string answer;     // the gateway's raw answer
  std::string expected;   // the response line, "{{*}}" standing for any run of characters
};

std::string chunked(const std::string& statusLine, const std::string& body,
                    const std::string& trailer) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return statusLine + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n" +
         "Connection: close\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n" + trailer + "\r\n";
}

std::string plain(const std::string& statusLine, const std::string& body) {
  return statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kCreate =
    R"("operation":"create_order","request":{"MerchantOrderNo":"A1","AmountFen":1990,"Currency":"CNY","NotifyURL":"https://shop.example.com/notify"})";
const std::string kQuery = R"("operation":"query_order","request":{"MerchantOrderNo":"A1"})";
const std::string kClose = R"("operation":"close_order","request":{"MerchantOrderNo":"A1"})";
const std::string kCreated = R"({"code":1,"trade_no":"T1","payurl":"https://pay.example.com/p/T1"})";
const std::string kUnpaid =
    R"({"code":1,"pid":1001,"status":0,"out_trade_no":"A1","money":"19.90","trade_no":"T1"})";
const std::string kClosedResponse =
    R"({"ok":true,"data":{"merchantOrderNo":"A1","providerTradeNo":"T1","providerStatus":"TRADE_CLOSED","amountFen":1990,"currency":"CNY","paid":false,"closed":true,"paidAt":"0001-01-01T00:00:00Z"}})";
const std::string kTransportError =
    R"({"ok":false,"code":"epay_transport_error","message":"易支付网络请求失败"})";

std::string httpError(int status) {
  return R"({"ok":false,"code":"epay_http_error","message":"易支付 HTTP 状态异常: )" +
         std::to_string(status) + R"("})";
}

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class GatewayFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(GatewayFraming, AnswerIsReadAsItsStatusAndBodySay) {
  const FramingCase& c = GetParam();
  testsupport::RawServer gateway([&c](testsupport::RawConnection& connection) {
    connection.readRequest();
    connection.send(c.answer);
  });
  auto run = testsupport::runPlugin(
      R"({"version":"dorvex.payment/v1","config":{"pid":"1001","key":"k","gateway":")" +
      gateway.url() + R"("},)" + c.operation + "}");

  EXPECT_TRUE(testsupport::matchesPattern(c.expected + "\n", run.out)) << run.out;
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
}

const FramingCase kCases[] = {
    // Trailers are read and ignored, whatever the status and the operation.
    {"TrailerAfterACreatedOrder", kCreate, chunked("HTTP/1.1 200 OK", kCreated, "X-Trailer: 1\r\n"),
     R"({"ok":true,"data":{"Mode":"redirect","Value":"https://pay.example.com/p/T1","ExpiresAt":"{{*}}"}})"},
    {"TrailerAfterAnErrorStatus", kQuery,
     chunked("HTTP/1.1 503 Service Unavailable", "busy", "X-Trailer: 1\r\n"), httpError(503)},
    {"TrailersAfterAQueryForAClose", kClose,
     chunked("HTTP/1.1 200 OK", kUnpaid, "X-Trailer: 1\r\nServer-Timing: db;dur=53\r\n"),
     kClosedResponse},
    {"TrailerNamingAnotherPlace", kClose,
     chunked("HTTP/1.1 200 OK", kUnpaid, "Location: http://127.0.0.1:1/\r\n"), kClosedResponse},
    // Three digits of no known class are an HTTP status error with their number (RFC 9110
    // section 15); anything else in their place stays a transport failure.
    {"StatusSixHundred", kQuery, plain("HTTP/1.1 600 X", kUnpaid), httpError(600)},
    {"StatusNineNineNine", kCreate, plain("HTTP/1.1 999 Odd", kCreated), httpError(999)},
    {"StatusBelowOneHundred", kQuery, plain("HTTP/1.1 099 Low", kUnpaid), httpError(99)},
    {"StatusOfFourDigits", kQuery, plain("HTTP/1.1 6000 X", kUnpaid), kTransportError},
    {"StatusOfTwoDigits", kQuery, plain("HTTP/1.1 60 X", kUnpaid), kTransportError},
};

INSTANTIATE_TEST_SUITE_P(Executable, GatewayFraming, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
