// End-to-end tests of payment-epay --diagnose against gateways that work and gateways broken in
// one way each: the failing step is named with a reason an operator can act on, and nothing of
// the merchant's configuration but the gateway URL is printed or sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/process.h"
#include "support/raw_server.h"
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
       {"ok    configuration: valid\n",
        "warn  gateway: protocol V1 over plain http: the merchant key travels in clear",
        "ok    proxy: none: no proxy variable is set for http\n",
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
       {"FAIL  proxy: http://***@127.0.0.1:{proxy} (from https_proxy) refused the tunnel "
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
  // The proxy's user information is not shown either.
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("payment:wrong")));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("//payment")));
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

// The environment without proxies and with the test CA alone, plus `more`.
std::vector<std::string> testEnvironment(std::vector<std::string> more = {}) {
  std::vector<std::string> env = testsupport::kProxyVariables;
  env.push_back("SSL_CERT_DIR");
  env.push_back("SSL_CERT_FILE=" + testsupport::testCAFile());
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// A proxy URL the HTTP library cannot use is the proxy step's failure, whatever is wrong with
// it, and its user information is never shown: the library's own message quotes the whole URL.
struct UnusableProxyCase {
  const char* name;
  std::string proxy;
  std::string line;
};

void PrintTo(const UnusableProxyCase& c, std::ostream* out) { *out << c.name; }

class DiagnoseUnusableProxy : public ::testing::TestWithParam<UnusableProxyCase> {};

TEST_P(DiagnoseUnusableProxy, IsTheProxyStepsFailureAndShowsNoPassword) {
  const UnusableProxyCase& c = GetParam();
  testsupport::TestGateway gateway(testsupport::localhostTls());

  auto run = testsupport::runPlugin(
      envelope(gateway.url()),
      {.env = testEnvironment({"https_proxy=" + c.proxy}), .args = {"--diagnose"}});

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.out, HasSubstr("FAIL  proxy: " + c.line + "\n")) << run.out;
  EXPECT_THAT(run.out, HasSubstr("skip  name: no usable proxy\n"));
  EXPECT_THAT(run.out, ::testing::EndsWith("the exchange fails at: proxy\n"));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("planted")));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("alice")));
  EXPECT_TRUE(gateway.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, DiagnoseUnusableProxy,
    ::testing::Values(
        UnusableProxyCase{"HashInPassword", "http://alice:p#ss-planted@127.0.0.1:3128",
                          "http://***@127.0.0.1:3128 (from https_proxy) cannot be used: Port "
                          "number was not a decimal number between 0 and 65535"},
        UnusableProxyCase{"SpaceInPassword", "http://alice:p ss-planted@127.0.0.1:3128",
                          "http://***@127.0.0.1:3128 (from https_proxy) cannot be used: "
                          "Malformed input to a URL function"},
        UnusableProxyCase{"PortOutOfRange", "http://alice:pw-planted@127.0.0.1:99999",
                          "http://***@127.0.0.1:99999 (from https_proxy) cannot be used: Port "
                          "number was not a decimal number between 0 and 65535"},
        UnusableProxyCase{"UnclosedIpv6", "http://alice:pw-planted@[::1:3128",
                          "http://***@[::1:3128 (from https_proxy) cannot be used: Bad IPv6 "
                          "address"},
        UnusableProxyCase{"FtpProxy", "ftp://alice:pw-planted@127.0.0.1:3128",
                          "ftp://***@127.0.0.1:3128 (from https_proxy) cannot be used: ftp is "
                          "not a proxy scheme (http, https, socks4, socks4a, socks5, socks5h)"}),
    [](const auto& info) { return std::string(info.param.name); });

// True when a terminal would act on nothing in `text`: no C0 control but the line feed, no DEL,
// no C1 control (as a raw byte or as UTF-8) and no byte outside well-formed UTF-8.
bool isInertOnATerminal(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const platform::Utf8Char c = platform::decodeUtf8(text, i);
    if (c.length == 0) return false;
    if ((c.codePoint < 0x20 && c.codePoint != '\n') || (c.codePoint >= 0x7F && c.codePoint <= 0x9F)) {
      return false;
    }
    i += c.length;
  }
  return true;
}

// Text a peer chose reaches the operator's terminal with its control bytes escaped visibly, so
// that no gateway can retitle, clear or recolour the terminal, or fake a line of the report.
enum class PeerText { CertificateNames, ContentType, RedirectHost };

struct PeerTextCase {
  const char* name;
  PeerText text;
  std::string line;  // escaped, as the report must show it
};

void PrintTo(const PeerTextCase& c, std::ostream* out) { *out << c.name; }

class DiagnosePeerText : public ::testing::TestWithParam<PeerTextCase> {
 protected:
  // A gateway that answers every request with `answer`, byte for byte.
  static std::unique_ptr<testsupport::RawServer> answering(std::string answer) {
    return std::make_unique<testsupport::RawServer>(
        [answer](testsupport::RawConnection& connection) {
          connection.readRequest();
          connection.send(answer);
        });
  }
};

TEST_P(DiagnosePeerText, IsEscapedVisibly) {
  const PeerTextCase& c = GetParam();
  std::string url;
  std::unique_ptr<testsupport::TestGateway> tls;
  std::unique_ptr<testsupport::RawServer> raw;
  switch (c.text) {
    case PeerText::CertificateNames:
      // Any server may send such a certificate: it is recorded before the trust check.
      // Addressed by its IP, the name check fails and the report lists the names.
      tls = std::make_unique<testsupport::TestGateway>(testsupport::tlsFixture("hostile-names"));
      url = "https://127.0.0.1:" + std::to_string(tls->port());
      break;
    case PeerText::ContentType:
      raw = answering(
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\x1b]0;PWNED\x07\x1b[2J\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n");
      url = raw->url();
      break;
    case PeerText::RedirectHost:
      raw = answering(
          "HTTP/1.1 302 Found\r\nLocation: http://a\x9b.test/\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n");
      url = raw->url();
      break;
  }

  auto run = testsupport::runPlugin(envelope(url),
                                    {.env = testEnvironment(), .args = {"--diagnose"}});

  EXPECT_TRUE(isInertOnATerminal(run.out)) << platform::quoteText(run.out);
  EXPECT_THAT(run.out, HasSubstr(c.line)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, DiagnosePeerText,
    ::testing::Values(
        PeerTextCase{"CertificateNames", PeerText::CertificateNames,
                     "FAIL  TLS: the certificate is for a\\x1b]0;PWNED\\a\\x1b[2J.test, "
                     "localhost, not 127.0.0.1\n"},
        PeerTextCase{"ContentType", PeerText::ContentType,
                     "answered 200, text/html\\x1b]0;PWNED\\a\\x1b[2J ("},
        PeerTextCase{"RedirectHost", PeerText::RedirectHost,
                     "to http://a\\x9b.test/, which failed: Could not resolve host: a\\x9b.test\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// After the gateway answered with a redirect, what fails on the way to the redirect's target is
// the redirect's failure: the gateway's own name, connection and TLS passed.
TEST(DiagnoseRedirect, AFailureAfterARedirectIsTheRedirects) {
  RefusingPort refusing;
  const std::string refusingUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/pay";
  struct Case {
    const char* name;
    std::string target;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"name that does not resolve", "http://nowhere.invalid/pay",
       "which failed: Could not resolve host: nowhere.invalid\n"},
      {"port that refuses", refusingUrl, "which failed: cannot connect: Connection refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestGateway gateway;
    gateway.handle("GET", "/", [&c](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", c.target);
    });
    auto run = testsupport::runPlugin(envelope(gateway.url()),
                                      {.env = testEnvironment(), .args = {"--diagnose"}});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.out, HasSubstr("ok    name: 127.0.0.1 has 127.0.0.1")) << run.out;
    EXPECT_THAT(run.out, HasSubstr("ok    TCP: connected: the gateway answered with a redirect\n"));
    EXPECT_THAT(run.out, HasSubstr("FAIL  redirect: GET " + gateway.url() +
                                   " was redirected (1 time(s)) to " + c.target + ", " + c.why));
    EXPECT_THAT(run.out, ::testing::EndsWith("the exchange fails at: redirect\n"));
  }
}

// Protocol V1 over plain http sends the merchant key in clear: said in one line, and only then.
TEST(DiagnoseKeyInClear, IsWarnedOfForV1OverPlainHttpAlone) {
  testsupport::TestGateway plain;
  testsupport::TestGateway tls(testsupport::localhostTls());
  struct Case {
    std::string url;
    const char* version;
    bool warned;
  };
  const std::vector<Case> cases = {
      {plain.url(), "0", true}, {plain.url(), "1", false}, {tls.url(), "0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " version " + c.version);
    auto run = testsupport::runPlugin(envelope(c.url, c.version),
                                      {.env = testEnvironment(), .args = {"--diagnose"}});
    EXPECT_EQ(run.out.find("warn  gateway: protocol V1 over plain http: the merchant key travels "
                           "in clear in every order query") != std::string::npos,
              c.warned)
        << run.out;
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("merchant-key-planted")));
  }
}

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
