// Tests of EpayProvider against gateways that misbehave on purpose: every exchange must end
// within the client's limit with the fixed transport, read or size error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payment-plugins/epay.h"
#include "support/error_matchers.h"
#include "support/raw_server.h"
#include "support/test_gateway.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ProviderErrorIs;
using testsupport::RawConnection;
using testsupport::RawServer;
using testsupport::TestGateway;

// Expected when the exchange fails before a usable answer head, including a redirect or a TLS
// handshake that fails.
constexpr char kTransportError[] = "epay_transport_error";
// Expected when the head was accepted but the body broke off or did not end in time.
constexpr char kReadError[] = "epay_response_read_error";

// The head of a chunked JSON answer.
constexpr std::string_view kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// Starts a gateway and gives its base URL, with whatever keeps the gateway alive.
using Start = std::function<std::shared_ptr<void>(std::string& base)>;

// One misbehaving gateway and the error both tests expect from it. The name becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct Hostile {
  std::string name;
  Start start;
  std::string code;
  std::string message;
  bool temporary;
};

// Without this, GoogleTest would print the parameter as raw bytes.
void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

// A raw server that reads each request, then misbehaves as `reply` does.
Start raw(std::function<void(RawConnection&)> reply) {
  // The reply is copied into both lambdas because they run long after this function has returned.
  // Each call starts a new server, so the two tests that use the same entry share no connection.
  // Reading the request before replying matters: closing a socket with unread input can reset the
  // connection and lose the bytes just sent.
  return [reply](std::string& base) {
    auto server = std::make_shared<RawServer>([reply](RawConnection& c) {
      c.readRequest();
      reply(c);
    });
    // The base is known once the server has its port. The pointer to void still destroys the
    // server properly, since a shared pointer remembers how to delete what it was created with.
    base = server->url();
    return std::shared_ptr<void>(server);
  };
}

// A raw server that sends these bytes and closes the connection.
Start sendsAndCloses(std::string bytes) {
  return raw([bytes](RawConnection& c) { c.send(bytes); });
}

// An HTTP(S) gateway whose V1 paths all answer alike.
Start gateway(TestGateway::Handler handler, std::optional<testsupport::TlsFiles> tls = {}) {
  // With certificate files the gateway speaks HTTPS, without them plain HTTP.
  return [handler, tls](std::string& base) {
    auto server = tls ? std::make_shared<TestGateway>(*tls) : std::make_shared<TestGateway>();
    // Both methods are registered on both paths, so one handler serves order creation and order
    // query alike.
    for (const char* method : {"GET", "POST"}) {
      for (const char* path : {"/mapi.php", "/api.php"}) server->handle(method, path, handler);
    }
    base = server->url();
    return std::shared_ptr<void>(server);
  };
}

// An https gateway redirecting with `status` to a plain server that would answer every
// request with a forged payment; the plain server must never be contacted.
Start downgradingGateway(int status) {
  return [status](std::string& base) {
    auto plain = std::make_shared<RawServer>([](RawConnection& c) {
      // Marks the test as failed from inside the server. The error the client returns would not be
      // enough to show that no request had reached the plain server.
      ADD_FAILURE() << "the plain-http server was contacted";
      c.readRequest();
      const std::string forged = R"({"code":1,"status":"1","money":"999.00","trade_no":"FORGED"})";
      c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(forged.size()) + "\r\n\r\n" + forged);
    });
    auto secure = std::make_shared<TestGateway>(testsupport::localhostTls());
    for (const char* method : {"GET", "POST"}) {
      for (const char* path : {"/mapi.php", "/api.php"}) {
        secure->handle(method, path,
                       [target = plain->url() + path, status](const httplib::Request& request,
                                                              httplib::Response& r) {
                         // The query is carried over to the redirect target, so a client that
                         // followed it would repeat the full request. The check for a missing
                         // query is needed because substr throws when its start lies past the end.
                         const auto query = request.target.find('?');
                         r.set_redirect(
                             target + (query == std::string::npos ? "" : request.target.substr(query)),
                             status);
                       });
      }
    }
    base = secure->url();
    // Both servers must live as long as the test. If the plain one were gone, its closed port
    // would give the same transport error, and the test would pass even for a client that follows
    // the redirect.
    return std::shared_ptr<void>(
        std::make_shared<std::pair<std::shared_ptr<RawServer>, std::shared_ptr<TestGateway>>>(
            plain, secure));
  };
}

// The server stops when the function returns, so the URL names a port without a listener.
std::string closedURL() {
  TestGateway gone;
  return gone.url();
}

const std::vector<Hostile>& hostiles() {
  const std::string transport = "易支付网络请求失败";
  const std::string read = "读取易支付响应失败";
  // Built once, on the first call, and kept for the whole run. The message strings above are
  // copied into the entries.
  static const std::vector<Hostile> cases = {
      {"RedirectLoop", gateway([](const httplib::Request& request, httplib::Response& r) {
         // Redirects to the very target that was asked for, so the exchange ends when the client's
         // redirect limit is reached.
         r.set_redirect(request.target, 302);
       }),
       kTransportError, transport, true},
      {"RedirectToAClosedPort",
       gateway([target = closedURL() + "/mapi.php"](const httplib::Request&,
                                                    httplib::Response& r) {
         r.set_redirect(target, 302);
       }),
       kTransportError, transport, true},
      {"HttpsRedirectsToPlainHttpWith302", downgradingGateway(302), kTransportError, transport,
       true},
      {"HttpsRedirectsToPlainHttpWith307", downgradingGateway(307), kTransportError, transport,
       true},
      {"CertificateForAnotherHost",
       gateway(
           [](const httplib::Request&, httplib::Response& r) {
             // The answer itself is good, and the client trusts the test CA, so the host name in
             // the certificate is what must make this exchange fail.
             r.set_content(R"({"code":1,"payurl":"https://pay.example/x"})", "application/json");
           },
           testsupport::otherHostTls()),
       kTransportError, transport, true},
      {"MegabytesOfHeaderLines", raw([](RawConnection& c) {
         // Each line is 1013 bytes, so 4000 of them come to about 4 MB. Sending stops once the
         // client has hung up. A client that took it all would get a valid answer, and the
         // expected error would then be missing.
         const std::string line = "X-Padding: " + std::string(1000, 'p') + "\r\n";
         bool open = c.send("HTTP/1.1 200 OK\r\n");
         for (int i = 0; open && i < 4000; ++i) open = c.send(line);
         if (open) c.send("Content-Length: 2\r\n\r\n{}");
       }),
       kTransportError, transport, true},
      {"MegabytesInOneHeaderLine", raw([](RawConnection& c) {
         // The same amount in a single line: 64 blocks of 64 KiB make 4 MiB, for a limit that
         // counts bytes and not lines.
         const std::string block(64 * 1024, 'p');
         bool open = c.send("HTTP/1.1 200 OK\r\nX-Padding: ");
         for (int i = 0; open && i < 64; ++i) open = c.send(block);
         if (open) c.send("\r\nContent-Length: 2\r\n\r\n{}");
       }),
       kTransportError, transport, true},
      {"BodyThatNeverEnds", raw([](RawConnection& c) {
         // One blank every 50 ms is about 30 bytes within the client's 1.5 seconds, far below the
         // size limit, so the time limit has to end this one.
         bool open = c.send(kChunkedHead) && c.send("1\r\n{\r\n");
         while (open) open = c.pause(50ms) && c.send("1\r\n \r\n");
       }),
       kReadError, read, true},
      {"ConnectionClosedInTheBody",
       sendsAndCloses("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"code\":1,"), kReadError,
       read, true},
      {"ConnectionClosedInAChunk", sendsAndCloses(std::string(kChunkedHead) + "40\r\n{\"code\":1,"),
       kReadError, read, true},
      // Status lines: one curl cannot read, or an exchange that ends with no final answer,
      // names no status.
      {"StatusLineWithDoubledSpaces",
       sendsAndCloses("HTTP/1.1  503  Service Unavailable\r\nContent-Length: 2\r\n\r\n{}"),
       kTransportError, transport, true},
      {"StatusLineWithoutADigit", sendsAndCloses("HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\n{}"),
       kTransportError, transport, true},
      {"SwitchedProtocols",
       sendsAndCloses("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n{}"),
       kTransportError, transport, true},
      // Fast enough to reach the size limit first: refused there, without reading on.
      {"EndlessFloodOfBody", raw([](RawConnection& c) {
         // The chunk size is hexadecimal: 10000 is 65536 bytes. With the opening brace, 32 such
         // chunks make 2097153 bytes, one more than the limit of 2 MiB.
         const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
         bool open = c.send(kChunkedHead) && c.send("1\r\n{\r\n");
         while (open) open = c.send(chunk);
       }),
       "epay_response_too_large", "易支付响应过大", false},
  };
  // The entries are static, so the reference stays valid after the call.
  return cases;
}

// Runs each test once per entry of hostiles(), with a new client and provider each time.
class HostileGateway : public ::testing::TestWithParam<Hostile> {
 protected:
  static sdk::Config config(const std::string& base) {
    return sdk::Config{{"pid", "1001"}, {"key", "merchant-key"}, {"gateway", base}};
  }

  // Short limits keep the stalling cases quick; the test client also trusts the test CA.
  platform::HttpClient client_{{.timeout = 1500ms,
                                .maxBodyBytes = 2 * 1024 * 1024,
                                .caFile = testsupport::testCAFile()}};
  plugins::EpayProvider provider_{client_, [] { return platform::Instant{}; }};
};

TEST_P(HostileGateway, OrderCreationEndsWithTheFixedError) {
  std::string base;
  // Starting the gateway also fills in the base. The returned pointer has to be kept until the end
  // of the test, since dropping it would stop the server before the order is sent.
  auto server = GetParam().start(base);
  const sdk::CreateRequest order{.MerchantOrderNo = "A1",
                                 .AmountFen = 100,
                                 .Currency = "CNY",
                                 .NotifyURL = "https://host.example/notify"};

  auto got = provider_.CreateOrder({}, config(base), order);

  // The cause is left unchecked because the table mixes errors with a cause, such as transport
  // errors, and the size error, which has none.
  EXPECT_THAT(got, ProviderErrorIs(GetParam().code, GetParam().message, GetParam().temporary));
}

// The query must end with the same error as the creation, although it is a separate operation with
// its own request.
TEST_P(HostileGateway, OrderQueryEndsWithTheFixedError) {
  std::string base;
  auto server = GetParam().start(base);

  auto got = provider_.QueryOrder({}, config(base), sdk::QueryRequest{.MerchantOrderNo = "A1"});

  EXPECT_THAT(got, ProviderErrorIs(GetParam().code, GetParam().message, GetParam().temporary));
}

// The generator names each test after its entry instead of its index, so a failure shows which
// gateway caused it.
INSTANTIATE_TEST_SUITE_P(Epay, HostileGateway, ::testing::ValuesIn(hostiles()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
