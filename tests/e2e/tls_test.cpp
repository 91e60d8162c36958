// End-to-end test that the executable verifies the gateway's TLS certificate.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/test_gateway.h"

namespace {

// The test CA is in no system store, so the gateway's certificate must be refused before any
// request is sent, even though it names the host correctly.
TEST(Tls, GatewayCertificateFromAnUntrustedCAIsRefused) {
  testsupport::TestGateway gateway(testsupport::localhostTls());
  gateway.handle("POST", "/mapi.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"code":1,"payurl":"https://pay.example.com/p"})", "application/json");
  });
  auto run = testsupport::runPlugin(
      R"({"version":"dorvex.payment/v1","operation":"create_order","config":{"pid":"1001","key":"k","gateway":")" +
      gateway.url() +
      R"("},"request":{"MerchantOrderNo":"B7","AmountFen":100,"Currency":"CNY","NotifyURL":"https://shop.example.com/notify"}})");
  EXPECT_EQ(run.out,
            R"({"ok":false,"code":"epay_transport_error","message":"易支付网络请求失败"})" "\n");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(gateway.requests().empty());
}

}  // namespace
