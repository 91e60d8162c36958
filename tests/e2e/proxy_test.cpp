// End-to-end tests of gateway exchanges through a real proxy (Debian's tinyproxy on 127.0.0.1):
// which variables choose it, CONNECT tunnels that keep the certificate check, credentials, and
// proxies that refuse or are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/paid_order.h"
#include "support/process.h"
#include "support/refusing_port.h"
#include "support/test_gateway.h"
#include "support/tinyproxy.h"

namespace {

using testsupport::kPaidOrderResponse;
using testsupport::kTransportErrorResponse;

constexpr const char* kProxyAuthRequired =
    R"({"ok":false,"code":"epay_http_error","message":"易支付 HTTP 状态异常: 407"})" "\n";


using testsupport::RefusingPort;

enum class Proxy { Open, NeedsCredentials, Gone };
enum class Gateway { Http, Https, HttpsForAnotherName };

struct ProxyCase {
  const char* name;
  Proxy proxy;
  Gateway gateway;
  // Proxy variables of the run; "{proxy}" stands for the proxy's host and port.
  std::vector<std::string> env;
  const char* expected;
  // Whether the proxy's log names the gateway (a request it carried, or a tunnel it opened),
  // and whether the gateway received the query.
  bool throughProxy;
  bool gatewayReached;
};

std::vector<ProxyCase> proxyCases() {
  return {
      {"HttpGatewayThroughHttpProxy", Proxy::Open, Gateway::Http,
       {"http_proxy=http://{proxy}"}, kPaidOrderResponse, true, true},
      // The tunnel carries TLS to the gateway, whose certificate is checked as without a proxy.
      {"HttpsGatewayThroughConnect", Proxy::Open, Gateway::Https,
       {"https_proxy=http://{proxy}"}, kPaidOrderResponse, true, true},
      {"HttpsProxyInUpperCase", Proxy::Open, Gateway::Https,
       {"HTTPS_PROXY=http://{proxy}"}, kPaidOrderResponse, true, true},
      {"AllProxyForHttp", Proxy::Open, Gateway::Http,
       {"all_proxy=http://{proxy}"}, kPaidOrderResponse, true, true},
      {"WrongNameRefusedThroughTheTunnel", Proxy::Open, Gateway::HttpsForAnotherName,
       {"https_proxy=http://{proxy}"}, kTransportErrorResponse, true, false},
      {"NoProxyNamesTheGateway", Proxy::Open, Gateway::Http,
       {"http_proxy=http://{proxy}", "no_proxy=127.0.0.1"}, kPaidOrderResponse, false, true},
      {"NoProxyStarInUpperCase", Proxy::Open, Gateway::Https,
       {"https_proxy=http://{proxy}", "NO_PROXY=*"}, kPaidOrderResponse, false, true},
      // HTTP_PROXY may come from the Proxy: header of a request that a CGI-style host serves:
      // never used, on any system.
      {"UpperCaseHttpProxyIgnored", Proxy::Open, Gateway::Http,
       {"HTTP_PROXY=http://{proxy}"}, kPaidOrderResponse, false, true},
      {"CredentialsInTheProxyUrl", Proxy::NeedsCredentials, Gateway::Http,
       {"http_proxy=http://payment:s3cret@{proxy}"}, kPaidOrderResponse, true, true},
      {"CredentialsForTheTunnel", Proxy::NeedsCredentials, Gateway::Https,
       {"https_proxy=http://payment:s3cret@{proxy}"}, kPaidOrderResponse, true, true},
      // An http gateway's answer is what the proxy says: its refusal's status.
      {"MissingCredentialsRefused", Proxy::NeedsCredentials, Gateway::Http,
       {"http_proxy=http://{proxy}"}, kProxyAuthRequired, true, false},
      // A tunnel the proxy will not open is no answer from the gateway.
      {"WrongCredentialsRefusedForTheTunnel", Proxy::NeedsCredentials, Gateway::Https,
       {"https_proxy=http://payment:wrong@{proxy}"}, kTransportErrorResponse, true, false},
      {"GoneProxyForHttp", Proxy::Gone, Gateway::Http,
       {"http_proxy=http://{proxy}"}, kTransportErrorResponse, false, false},
      {"GoneProxyForHttps", Proxy::Gone, Gateway::Https,
       {"https_proxy=http://{proxy}"}, kTransportErrorResponse, false, false},
  };
}

std::unique_ptr<testsupport::TestGateway> startGateway(Gateway kind) {
  switch (kind) {
    case Gateway::Http:
      return std::make_unique<testsupport::TestGateway>();
    case Gateway::Https:
      return std::make_unique<testsupport::TestGateway>(testsupport::localhostTls());
    case Gateway::HttpsForAnotherName:
      // Signed by the trusted test CA, but for other.example: addressed as localhost.
      return std::make_unique<testsupport::TestGateway>(testsupport::otherHostTls());
  }
  return nullptr;
}

class Proxies : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(Proxies, CarryTheExchangeAsTheVariablesSay) {
  const ProxyCase& c = GetParam();
  auto gateway = startGateway(c.gateway);
  gateway->handle("GET", "/api.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testsupport::kPaidOrderAnswer, "application/json");
  });

  std::unique_ptr<testsupport::TinyProxy> proxy;
  RefusingPort refusing;
  std::string proxyAddress = "127.0.0.1:" + std::to_string(refusing.port());
  if (c.proxy != Proxy::Gone) {
    proxy = std::make_unique<testsupport::TinyProxy>(
        c.proxy == Proxy::NeedsCredentials
            ? std::optional(testsupport::ProxyCredentials{"payment", "s3cret"})
            : std::nullopt);
    ASSERT_NE(proxy->port(), 0) << proxy->log();
    proxyAddress = "127.0.0.1:" + std::to_string(proxy->port());
  }

  std::vector<std::string> env = testsupport::kProxyVariables;
  // The gateway's certificate is the test CA's.
  env.push_back("SSL_CERT_FILE=" + testsupport::testCAFile());
  for (std::string entry : c.env) {
    if (size_t at = entry.find("{proxy}"); at != std::string::npos) entry.replace(at, 7, proxyAddress);
    env.push_back(entry);
  }
  // A proxy that is gone fails the exchange at once, long before its 25-second limit.
  auto run = testsupport::runPlugin(testsupport::paidOrderQuery(gateway->url()),
                                    {.env = env, .timeout = std::chrono::seconds(20)});

  EXPECT_EQ(run.out, c.expected) << run.err;
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(gateway->requests().size(), c.gatewayReached ? 1u : 0u);
  if (proxy) {
    const std::string gatewayPort = ":" + std::to_string(gateway->port());
    EXPECT_EQ(proxy->log().find(gatewayPort) != std::string::npos, c.throughProxy) << proxy->log();
  }
  // A request the proxy carried says so; one that went direct does not.
  if (c.gatewayReached && c.gateway == Gateway::Http && !gateway->requests().empty()) {
    EXPECT_EQ(gateway->requests()[0].hasHeader("Via"), c.throughProxy);
  }
}

INSTANTIATE_TEST_SUITE_P(Proxy, Proxies, ::testing::ValuesIn(proxyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
