// End-to-end tests of payment-epay --diagnose against gateways that work and gateways broken in
// one way each: the failing step is named with a reason an operator can act on, and nothing of
// the merchant's configuration but the gateway URL is printed or sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/refusing_port.h"
#include "support/scratch_directory.h"
#include "support/test_gateway.h"
#include "support/tinyproxy.h"

namespace {

using ::testing::HasSubstr;

// Planted in every envelope: none may appear in the report or reach the gateway.
const std::vector<std::string> kSecrets = {"pid-4711-planted", "merchant-key-planted",
                                           "private-key-planted", "public-key-planted",
                                           "pay-type-planted"};

std::string envelope(const std::string& gateway, const std::string& version = "0") {
  return R"({"version":"dorvex.payment/v1","operation":"create_order","config":{"pid":"pid-4711-planted",)"
         R"("key":"merchant-key-planted","privateKey":"private-key-planted",)"
         R"("platformPublicKey":"public-key-planted","payType":"pay-type-planted","version":")" +
         version + R"(","gateway":")" + gateway + R"("},"request":{"MerchantOrderNo":"D1"}})";
}

using testsupport::RefusingPort;

enum class Gateway { Plain, Tls, TlsForAnotherName, TlsExpired, Refusing };
enum class Proxy { None, Gone, NeedsCredentials };
enum class Store { TestCA, WithoutTheCA, Empty };

struct DiagnoseCase {
  const char* name;
  Gateway gateway;
  Proxy proxy;
  Store store;
  const char* configVersion;
  bool passes;
  // Lines the report must hold.
  std::vector<std::string> lines;
};

std::vector<DiagnoseCase> diagnoseCases() {
  return {
      {"PlainGateway", Gateway::Plain, Proxy::None, Store::TestCA, "0", true,
       {"ok    configuration: valid\n", "ok    proxy: none: no proxy variable is set for http\n",
        "ok    name: 127.0.0.1 has 127.0.0.1 (", "ok    TCP: connected to 127.0.0.1:{port} (",
        "skip  TLS: the gateway is plain http\n",
        "ok    HTTP: GET http://127.0.0.1:{port} answered 404",
        "\nall steps passed\n"}},
      {"TlsGateway", Gateway::Tls, Proxy::None, Store::TestCA, "0", true,
       {"ok    CA store: SSL_CERT_FILE=", "(1 certificate)\n", "ok    name: localhost has 127.0.0.1",
        "ok    TLS: TLSv1.", "        certificate 0: CN=localhost, issued by CN=Payment Test CA",
        "        the name localhost matched\n", "ok    HTTP: GET https://localhost:{port} answered 404",
        "\nall steps passed\n"}},
      // The configuration is refused, yet the way to the gateway is checked all the same.
      {"InvalidConfigurationStillChecksTheWay", Gateway::Plain, Proxy::None, Store::TestCA, "1",
       false,
       {"FAIL  configuration: 易支付商户私钥无效: RSA 私钥 PEM 或 Base64 格式无效\n",
        "ok    HTTP: GET http://127.0.0.1:{port} answered 404",
        "\nthe exchange fails at: configuration\n"}},
      {"WrongName", Gateway::TlsForAnotherName, Proxy::None, Store::TestCA, "0", false,
       {"FAIL  TLS: the certificate is for other.example, not localhost\n",
        "skip  HTTP: no TLS session\n", "\nthe exchange fails at: TLS\n"}},
      {"Expired", Gateway::TlsExpired, Proxy::None, Store::TestCA, "0", false,
       {"FAIL  TLS: certificate for localhost expired on 2025-01-01 00:00:00 UTC\n",
        "\nthe exchange fails at: TLS\n"}},
      {"UnknownCA", Gateway::Tls, Proxy::None, Store::WithoutTheCA, "0", false,
       {"FAIL  TLS: certificate for localhost is issued by CN=Payment Test CA, which the CA store "
        "(SSL_CERT_FILE=",
        "\nthe exchange fails at: TLS\n"}},
      {"NoCAStore", Gateway::Tls, Proxy::None, Store::Empty, "0", false,
       {"FAIL  CA store: no CA store found: looked in ", "\nthe exchange fails at: CA store\n"}},
      {"RefusedPort", Gateway::Refusing, Proxy::None, Store::TestCA, "0", false,
       {"FAIL  TCP: cannot connect: Connection refused\n", "skip  HTTP: no connection\n",
        "\nthe exchange fails at: TCP\n"}},
      {"ProxyGone", Gateway::Tls, Proxy::Gone, Store::TestCA, "0", false,
       {"ok    proxy: http://127.0.0.1:{proxy} (from https_proxy)\n",
        "ok    name: the proxy 127.0.0.1 has 127.0.0.1",
        "FAIL  TCP: cannot connect to the proxy", "Connection refused\n",
        "\nthe exchange fails at: TCP\n"}},
      {"ProxyRefusesCredentials", Gateway::Tls, Proxy::NeedsCredentials, Store::TestCA, "0", false,
       {"FAIL  proxy: http://payment:***@127.0.0.1:{proxy} (from https_proxy) refused the tunnel "
        "with 401: the credentials in the proxy's URL are missing or wrong\n",
        "skip  TLS: no tunnel to the gateway\n", "\nthe exchange fails at: proxy\n"}},
  };
}

std::string expand(std::string text, int port, int proxyPort) {
  for (size_t at; (at = text.find("{port}")) != std::string::npos;) {
    text.replace(at, 6, std::to_string(port));
  }
  for (size_t at; (at = text.find("{proxy}")) != std::string::npos;) {
    text.replace(at, 7, std::to_string(proxyPort));
  }
  return text;
}

class Diagnose : public ::testing::TestWithParam<DiagnoseCase> {};

TEST_P(Diagnose, NamesTheStepThatFailsAndShowsNoSecret) {
  const DiagnoseCase& c = GetParam();
  std::unique_ptr<testsupport::TestGateway> gateway;
  RefusingPort refusing;
  std::string url = "http://127.0.0.1:" + std::to_string(refusing.port());
  int port = refusing.port();
  switch (c.gateway) {
    case Gateway::Plain:
      gateway = std::make_unique<testsupport::TestGateway>();
      break;
    case Gateway::Tls:
      gateway = std::make_unique<testsupport::TestGateway>(testsupport::localhostTls());
      break;
    case Gateway::TlsForAnotherName:
      gateway = std::make_unique<testsupport::TestGateway>(testsupport::otherHostTls());
      break;
    case Gateway::TlsExpired:
      gateway = std::make_unique<testsupport::TestGateway>(
          testsupport::tlsFixture("localhost-expired"));
      break;
    case Gateway::Refusing:
      break;
  }
  if (gateway) {
    url = gateway->url();
    port = gateway->port();
  }

  testsupport::ScratchDirectory scratch("diagnose");
  std::vector<std::string> env = testsupport::kProxyVariables;
  env.push_back("SSL_CERT_DIR");
  switch (c.store) {
    case Store::TestCA:
      env.push_back("SSL_CERT_FILE=" + testsupport::testCAFile());
      break;
    case Store::WithoutTheCA:
      env.push_back("SSL_CERT_FILE=" + std::string(PAYMENT_FIXTURES_DIR) + "/rsa2048_cert.pem");
      break;
    case Store::Empty:
      env.push_back("SSL_CERT_FILE=" + scratch.write("empty.pem", ""));
      break;
  }
  std::unique_ptr<testsupport::TinyProxy> proxy;
  RefusingPort goneProxy;
  int proxyPort = goneProxy.port();
  if (c.proxy == Proxy::NeedsCredentials) {
    proxy = std::make_unique<testsupport::TinyProxy>(testsupport::ProxyCredentials{"payment", "s3cret"});
    ASSERT_NE(proxy->port(), 0) << proxy->log();
    proxyPort = proxy->port();
    env.push_back("https_proxy=http://payment:wrong@127.0.0.1:" + std::to_string(proxyPort));
  } else if (c.proxy == Proxy::Gone) {
    env.push_back("https_proxy=http://127.0.0.1:" + std::to_string(proxyPort));
  }

  auto run = testsupport::runPlugin(envelope(url, c.configVersion),
                                    {.env = env, .args = {"--diagnose"}});

  EXPECT_EQ(run.exitStatus, c.passes ? 0 : 1) << run.out;
  for (const std::string& line : c.lines) {
    EXPECT_THAT(run.out, HasSubstr(expand(line, port, proxyPort))) << run.out;
  }
  for (const std::string& secret : kSecrets) {
    EXPECT_THAT(run.out + run.err, ::testing::Not(HasSubstr(secret)));
    if (!gateway) continue;
    for (const auto& request : gateway->requests()) {
      std::string seen = request.target + request.body;
      for (const auto& [name, value] : request.headers) seen += name + ": " + value + "\n";
      EXPECT_THAT(seen, ::testing::Not(HasSubstr(secret)));
    }
  }
  // The password of a proxy's URL is not shown either.
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("wrong@")));
  EXPECT_EQ(run.err, "");
  // At most the one request to the base URL, with nothing of an order.
  if (gateway) {
    ASSERT_LE(gateway->requests().size(), 1u);
    for (const auto& request : gateway->requests()) {
      EXPECT_EQ(request.method, "GET");
      EXPECT_EQ(request.target, "/");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Gateways, Diagnose, ::testing::ValuesIn(diagnoseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnoseEnvelope, AnUnreadableEnvelopeIsSaidSo) {
  auto run = testsupport::runPlugin("{\"config\":", {.args = {"--diagnose"}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.out, ::testing::StartsWith("FAIL  envelope: not a readable request envelope: "));
}

TEST(DiagnoseEnvelope, AnInvalidGatewayUrlIsTheConfigurationsFault) {
  auto run = testsupport::runPlugin(envelope("ftp://pay.example.com"), {.args = {"--diagnose"}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out,
            "FAIL  configuration: 易支付网关必须是有效的 HTTP(S) 根地址\n"
            "the exchange fails at: configuration\n");
}

}  // namespace
