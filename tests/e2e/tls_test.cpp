// End-to-end tests of the executable's TLS: the gateway's certificate is verified and TLS 1.1 is
// refused, on whichever TLS stack the executable was built with.
#include <gtest/gtest.h>

#include <string>

#include "support/openssl_server.h"
#include "support/paid_order.h"
#include "support/process.h"
#include "support/test_gateway.h"

namespace {

using testsupport::kTransportErrorResponse;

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
  EXPECT_EQ(run.out, kTransportErrorResponse);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(gateway.requests().empty());
}

// The version floor is the client's own: the peer offers TLS 1.1 and nothing newer. A client that
// took TLS 1.1 would go on to the certificate, which it either refuses as from an unknown CA
// (the test CA is in no system store) or, where the stack leaves it unchecked, accepts and reads
// the peer's answer: neither may happen.
TEST(Tls, GatewayOfferingOnlyTls11IsRefused) {
  testsupport::OpenSslServer server(testsupport::localhostTls(),
                                    {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  ASSERT_NE(server.port(), 0) << server.log();
  auto run = testsupport::runPlugin(
      R"({"version":"dorvex.payment/v1","operation":"query_order","config":{"pid":"1001","key":"k","gateway":"https://localhost:)" +
      std::to_string(server.port()) + R"("},"request":{"MerchantOrderNo":"B7"}})");
  EXPECT_EQ(run.out, kTransportErrorResponse);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(server.log().find("unknown ca"), std::string::npos) << server.log();
}

}  // namespace
