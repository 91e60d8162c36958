// Tests of HttpClient against real HTTP and HTTPS servers on 127.0.0.1.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <openssl/tls1.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_server.h"
#include "support/socks_server.h"
#include "support/test_gateway.h"

namespace {

using namespace std::chrono_literals;
using platform::Context;
using platform::HttpClient;
using platform::HttpClientOptions;
using platform::HttpRequest;
using testsupport::TestGateway;

// Long enough that a test only ends through the limit under test.
constexpr auto kStall = std::chrono::milliseconds(60s);
// The injected limit for tests that wait.
constexpr auto kShortLimit = std::chrono::milliseconds(300);

HttpRequest get(std::string url) { return HttpRequest{.method = "GET", .url = std::move(url)}; }

TEST(HttpClient, GetSendsTheGivenHeadersAndReturnsStatusAndBody) {
  TestGateway gateway;
  gateway.handle("GET", "/echo", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("hello", "text/plain");
  });
  HttpClient client;
  HttpRequest request = get(gateway.url() + "/echo?a=1&b=%20x");
  request.headers = {{"X-Probe", "one two"}};

  auto answer = client.send(Context{}, request);

  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "hello");
  EXPECT_FALSE(answer->bodyError);
  auto received = gateway.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, "/echo?a=1&b=%20x");
  EXPECT_EQ(received[0].header("X-Probe"), "one two");
  EXPECT_EQ(received[0].body, "");
  for (const char* absent : {"Content-Length", "Content-Type", "Expect", "Cookie"}) {
    EXPECT_FALSE(received[0].hasHeader(absent)) << absent;
  }
}

TEST(HttpClient, PostSendsTheExactBodyWithItsContentLength) {
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
  };
  const std::string form = "application/x-www-form-urlencoded";
  const Case cases[] = {
      {"empty", form, ""},
      {"binary", form, std::string("a=1&b=%2F\0\r\n\xff\xfe end", 18)},
      // Beyond the size at which curl would otherwise pause for "100 Continue" (and beyond
      // what the test server takes as a form).
      {"large", "application/octet-stream", std::string(3 * 1024 * 1024 / 2, 'x')},
  };
  TestGateway gateway;
  gateway.handle("POST", "/form", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request{.method = "POST",
                        .url = gateway.url() + "/form",
                        .headers = {{"Content-Type", c.contentType}},
                        .body = c.body};

    auto answer = client.send(Context{}, request);

    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    auto received = gateway.requests();
    ASSERT_FALSE(received.empty());
    const auto& last = received.back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.body.size(), c.body.size());
    EXPECT_TRUE(last.body == c.body);
    EXPECT_EQ(last.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(last.header("Content-Type"), c.contentType);
    EXPECT_EQ(last.headers.count("Content-Type"), 1u);
    EXPECT_FALSE(last.hasHeader("Transfer-Encoding"));
    EXPECT_FALSE(last.hasHeader("Expect"));
  }
}

TEST(HttpClient, ErrorStatusesAreAnswersNotFailures) {
  TestGateway gateway;
  for (int status : {404, 503}) {
    SCOPED_TRACE(status);
    gateway.handle("GET", "/status", [status](const httplib::Request&, httplib::Response& r) {
      r.status = status;
      r.set_content("error page", "text/html");
    });
    auto answer = HttpClient().send(Context{}, get(gateway.url() + "/status"));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, "error page");
  }
}

// Status lines as servers write them: an answer carries the status of a well-formed line, any
// three digits, so that the caller refuses one outside 100 to 599 by its number; a line with
// anything else (loose spacing, a fourth digit, another version) is a failure, never an answer,
// whatever status curl would read from it.
TEST(HttpClient, AnswerCarriesTheStatusItsStatusLineHoldsOrFails) {
  struct Case {
    std::string line;
    std::optional<int> status;  // none: a failure
    std::string body = "{}";
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1  200  OK", std::nullopt},
      {"HTTP/1.1   503   Service Unavailable", std::nullopt},
      {"HTTP/1.1 \t404 Not Found", std::nullopt},
      {"HTTP/1.1 200", 200},
      {"HTTP/1.0 201 Created", 201},
      {"HTTP/1.1 2000 OK", std::nullopt},
      {"HTTP/1.1 600 High", 600},
      {"HTTP/1.1 999", 999},
      // curl reads nothing after a status below 100: the head is the answer.
      {"HTTP/1.1 099 Low", 99, ""},
      {"HTTP/1.1 000 Zero", 0, ""},
      {"HTTP/1.1 60 Short", std::nullopt},
      {"HTTP/1.1 200OK", std::nullopt},
      {"HTTP/1.1 abc OK", std::nullopt},
      {"HTTP/1.1 -99 Negative", std::nullopt},
      {"HTTP/1.1", std::nullopt},
      {"HTTP/1.1\t200 OK", std::nullopt},
      {"HTTP/3.0 200 OK", std::nullopt},
      {"HTTPS/1.1 200 OK", std::nullopt},
      // Protocols switched: curl ends the exchange without a final answer.
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    testsupport::RawServer server([&c](testsupport::RawConnection& connection) {
      connection.readRequest();
      connection.send(c.line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    });
    auto answer = HttpClient().send(Context{}, get(server.url() + "/"));
    if (!c.status) {
      EXPECT_FALSE(answer.has_value()) << "status " << answer->status;
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->status, *c.status);
      EXPECT_EQ(answer->body, c.body);
      EXPECT_FALSE(answer->bodyError);
    }
  }
}

// A chunked body may end in a trailer section (a proxy or CDN adds one). Its lines are read and
// ignored: none is a status line or a field of the answer, whatever it looks like, also after a
// redirect's body.
TEST(HttpClient, TrailersAreReadAndIgnored) {
  struct Case {
    const char* name;
    std::string head;  // status line and fields, without the chunked framing
    std::string trailer;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"after a good answer", "HTTP/1.1 200 OK\r\n", "X-Trailer: 1\r\n", 200, "{}"},
      {"after an error status", "HTTP/1.1 503 Busy\r\n", "X-Trailer: 1\r\n", 503, "{}"},
      {"several lines", "HTTP/1.1 200 OK\r\n", "A: 1\r\nB: 2\r\nC: 3\r\n", 200, "{}"},
      {"one that names a redirect target", "HTTP/1.1 200 OK\r\n",
       "Location: /answer\r\n", 200, "{}"},
      {"after a redirect's body", "HTTP/1.1 302 Found\r\nLocation: /answer\r\n",
       "X-Trailer: 1\r\n", 200, "arrived"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RawServer server([&c](testsupport::RawConnection& connection) {
      std::string request = connection.readRequest();
      if (request.starts_with("GET /answer ")) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\narrived");
        return;
      }
      connection.send(c.head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                      "2\r\n{}\r\n0\r\n" + c.trailer + "\r\n");
    });
    auto answer = HttpClient().send(Context{}, get(server.url() + "/"));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_FALSE(answer->bodyError);
  }
}

TEST(HttpClient, RefusesMethodsOtherThanGetAndPost) {
  TestGateway gateway;
  auto answer =
      HttpClient().send(Context{}, HttpRequest{.method = "PUT", .url = gateway.url() + "/x"});
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(gateway.requests().empty());
}

class HttpClientRedirects : public ::testing::Test {
 protected:
  void SetUp() override {
    // /hop?left=N redirects to /hop?left=N-1, each hop offering a cookie; /hop?left=0 answers.
    gateway_.handle("GET", "/hop", [](const httplib::Request& request, httplib::Response& r) {
      int left = std::stoi(request.get_param_value("left"));
      if (left == 0) {
        r.set_content("arrived", "text/plain");
        return;
      }
      r.set_header("Set-Cookie", "hop=" + std::to_string(left));
      r.set_redirect("/hop?left=" + std::to_string(left - 1), 302);
    });
  }
  TestGateway gateway_;
};

TEST_F(HttpClientRedirects, FollowsTenInARowWithoutKeepingCookies) {
  auto answer = HttpClient().send(Context{}, get(gateway_.url() + "/hop?left=10"));

  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "arrived");
  auto received = gateway_.requests();
  EXPECT_EQ(received.size(), 11u);
  for (const auto& request : received) EXPECT_FALSE(request.hasHeader("Cookie"));
}

TEST_F(HttpClientRedirects, EleventhRedirectFailsBeforeAnyAnswer) {
  auto answer = HttpClient().send(Context{}, get(gateway_.url() + "/hop?left=11"));

  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
}

TEST_F(HttpClientRedirects, RedirectToAnotherProtocolFails) {
  gateway_.handle("GET", "/away", [](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("ftp://127.0.0.1/file", 302);
  });
  EXPECT_FALSE(HttpClient().send(Context{}, get(gateway_.url() + "/away")).has_value());
}

// Once an exchange has used https, no hop may go to plain http: not one byte of it (a signed
// form, say) in clear, and no plain answer taken for the secure one. Secure hops, also to
// another server, and upgrades from http stay as they were.
class HttpClientHttpsRedirects : public ::testing::Test {
 protected:
  void SetUp() override {
    for (TestGateway* gateway : {&secure_, &otherSecure_, &plainGateway_}) {
      for (const char* method : {"GET", "POST"}) {
        gateway->handle(method, "/answer", [](const httplib::Request& req, httplib::Response& r) {
          r.set_content("answer:" + req.body, "text/plain");
        });
      }
    }
  }

  // Makes `/hop` of `gateway` redirect to `target` with `status`, for GET and POST alike.
  static void redirect(TestGateway& gateway, const std::string& target, int status) {
    for (const char* method : {"GET", "POST"}) {
      gateway.handle(method, "/hop", [target, status](const httplib::Request&,
                                                      httplib::Response& r) {
        r.set_redirect(target, status);
      });
    }
  }

  static HttpRequest request(const std::string& method, std::string url) {
    return HttpRequest{.method = method,
                       .url = std::move(url),
                       .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                       .body = method == "POST" ? "sign=secret" : ""};
  }

  static void expectRefused(
      const platform::Expected<platform::HttpResponse>& answer) {
    ASSERT_FALSE(answer.has_value()) << answer->body;
    EXPECT_EQ(answer.error(), "redirect from https to http refused");
  }

  // The plain server a downgrade would reach; it would answer with a forged payment.
  std::atomic<int> plainContacts_{0};
  testsupport::RawServer plain_{[this](testsupport::RawConnection& c) {
    ++plainContacts_;
    c.readRequest();
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged");
  }};
  TestGateway secure_{testsupport::localhostTls()};
  TestGateway otherSecure_{testsupport::localhostTls()};
  TestGateway plainGateway_;
  HttpClient client_{{.caFile = testsupport::testCAFile()}};
};

TEST_F(HttpClientHttpsRedirects, ToPlainHttpIsRefusedBeforeConnecting) {
  for (int status : {301, 302, 303, 307, 308}) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(testing::Message() << status << " " << method);
      redirect(secure_, plain_.url() + "/answer", status);

      auto answer = client_.send(Context{}, request(method, secure_.url() + "/hop"));

      expectRefused(answer);
      EXPECT_EQ(plainContacts_, 0);
    }
  }
}

TEST_F(HttpClientHttpsRedirects, ToPlainHttpIsRefusedAfterAnyEarlierHttpsHop) {
  // http -> https -> http, and https -> https -> http.
  redirect(secure_, plain_.url() + "/answer", 302);
  redirect(plainGateway_, secure_.url() + "/hop", 302);
  redirect(otherSecure_, secure_.url() + "/hop", 307);
  for (const TestGateway* start : {&plainGateway_, &otherSecure_}) {
    auto answer = client_.send(Context{}, request("POST", start->url() + "/hop"));

    expectRefused(answer);
  }
  EXPECT_EQ(plainContacts_, 0);
}

TEST_F(HttpClientHttpsRedirects, BackToTheFirstPlainServerIsRefusedToo) {
  // http -> https -> the same http server, whose first connection could still be open.
  redirect(plainGateway_, secure_.url() + "/hop", 302);
  redirect(secure_, plainGateway_.url() + "/answer", 302);

  auto answer = client_.send(Context{}, request("GET", plainGateway_.url() + "/hop"));

  expectRefused(answer);
  EXPECT_EQ(plainGateway_.requests().size(), 1u);
}

TEST_F(HttpClientHttpsRedirects, SecureHopsAndUpgradesAreFollowed) {
  struct Case {
    const char* name;
    TestGateway& from;
    TestGateway& to;
  };
  const Case cases[] = {
      {"https to another https server", secure_, otherSecure_},
      {"http to https", plainGateway_, secure_},
      {"https back to the same server", secure_, secure_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    redirect(c.from, c.to.url() + "/answer", 307);

    auto answer = client_.send(Context{}, request("POST", c.from.url() + "/hop"));

    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "answer:sign=secret");
  }
  EXPECT_EQ(plainContacts_, 0);
}

// A redirect never leads somewhere more private than the first request's address, nor to a
// link-local or unspecified one; the refusal comes before the connection. (From 127.0.0.1 only
// those are more private; the other scopes are tried end to end in a network namespace.)
TEST(HttpClientRedirectScope, MorePrivateTargetsAreRefusedBeforeConnecting) {
  std::atomic<int> contacts{0};
  testsupport::RawServer target([&contacts](testsupport::RawConnection& connection) {
    ++contacts;
    connection.readRequest();
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
  });
  const std::string port = std::to_string(target.port());
  struct Case {
    std::string location;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"http://169.254.169.254:" + port + "/latest/meta-data/", false},
      // The unspecified address reaches this machine, where the target listens.
      {"http://0.0.0.0:" + port + "/", false},
      {"http://[::ffff:0.0.0.0]:" + port + "/", false},
      {"http://[::ffff:169.254.169.254]:" + port + "/", false},
      {"http://127.0.0.1:" + port + "/", true},
  };
  for (const auto& c : cases) {
    for (int status : {302, 307}) {
      SCOPED_TRACE(testing::Message() << status << " to " << c.location);
      contacts = 0;
      testsupport::RawServer gateway([&](testsupport::RawConnection& connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " +
                        c.location + "\r\nContent-Length: 0\r\n\r\n");
      });
      HttpRequest request{.method = "POST", .url = gateway.url() + "/mapi.php", .body = "sign=x"};

      auto answer = HttpClient({.timeout = kStall}).send(Context{}, request);

      if (c.followed) {
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(answer->body, "secret");
        EXPECT_EQ(contacts, 1);
      } else {
        ASSERT_FALSE(answer.has_value()) << answer->body;
        EXPECT_EQ(answer.error(), "redirect to a more private address refused");
        EXPECT_EQ(contacts, 0);
      }
    }
  }
}

// Where curl resolves a redirect target's name itself once its connection to the proxy is open
// (a socks4:// or socks5:// proxy), the target must be an IP literal or pinned to the address
// the plug-in checked. Here the proxy appears in the environment only after the redirect's head
// arrived, when the client saw none and pinned nothing: curl's own lookup of the name is
// refused, and the proxy receives no request.
TEST(HttpClientRedirectScope, ANameThatCurlWouldResolveUncheckedIsRefused) {
  const char* const kVariables[] = {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  for (const char* name : kVariables) ::unsetenv(name);
  testsupport::SocksServer proxy([](testsupport::RawConnection& connection,
                                    const testsupport::SocksRequest&, size_t) {
    connection.readRequest();
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
  });
  testsupport::RawServer gateway([&proxy](testsupport::RawConnection& connection) {
    connection.readRequest();
    connection.send("HTTP/1.1 302 Found\r\nLocation: http://localhost:9/next\r\n"
                    "Content-Length: 4\r\n\r\n");
    connection.pause(1s);  // the client has read the head by now, and waits for the body
    ::setenv("http_proxy", proxy.url("socks5").c_str(), 1);
    connection.send("body");
  });

  auto answer = HttpClient({.timeout = kStall}).send(Context{}, get(gateway.url() + "/"));

  ::unsetenv("http_proxy");
  ASSERT_FALSE(answer.has_value()) << answer->body;
  EXPECT_EQ(answer.error(),
            "redirect refused: the address its name resolves to could not be checked");
  EXPECT_EQ(proxy.connections(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

// A listener whose queue of connections waiting to be accepted is full: the kernel drops the
// SYN of every further one, so a connection to it makes no progress at all.
class SilentListener {
 public:
  SilentListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(200ms);  // the handshakes of the fillers complete
  }
  ~SilentListener() {
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  int fillers_[3] = {-1, -1, -1};
};

TEST(HttpClientStallsBeforeConnecting, AConnectionWithoutProgressEndsAtTheConnectLimit) {
  SilentListener silent;
  // The overall limit only guards the test: the connect limit must end the exchange.
  HttpClient client({.timeout = kStall, .connectTimeout = kShortLimit});
  const auto start = std::chrono::steady_clock::now();

  auto answer = client.send(Context{}, get(silent.url() + "/"));

  ASSERT_FALSE(answer.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HttpClientTls, VersionsBelowTls12AreRefused) {
  struct Case {
    const char* name;
    int version;
    bool accepted;
  };
  const Case cases[] = {
      {"TLS 1.0", TLS1_VERSION, false},
      {"TLS 1.1", TLS1_1_VERSION, false},
      {"TLS 1.2", TLS1_2_VERSION, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway(testsupport::localhostTls(), c.version);
    gateway.handle("GET", "/", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("secure", "text/plain");
    });

    HttpClient client({.caFile = testsupport::testCAFile()});
    auto answer = client.send(Context{}, get(gateway.url() + "/"));

    EXPECT_EQ(answer.has_value(), c.accepted);
    EXPECT_EQ(gateway.requests().size(), c.accepted ? 1u : 0u);
  }
}

TEST(HttpClient, RefusedConnectionFails) {
  std::string url;
  {
    TestGateway closed;
    url = closed.url() + "/";
  }
  auto answer = HttpClient().send(Context{}, get(url));
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
}

TEST(HttpClient, UnparsableURLFails) {
  EXPECT_FALSE(HttpClient().send(Context{}, get("http://[::1/")).has_value());
}

// A server that takes requests and stalls at a chosen point: before its head, or after the
// head and the first part of the body.
class HttpClientStalls : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_.handle("GET", "/silent", [this](const httplib::Request&, httplib::Response& r) {
      onStall();
      gateway_.pause(kStall);
      r.set_content("too late", "text/plain");
    });
    gateway_.handle("GET", "/slow-body", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(
          kBody.size(), "text/plain",
          [this](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) {
              onStall();
              if (!gateway_.pause(kStall)) return false;
            }
            const size_t half = kBody.size() / 2;
            const size_t from = offset == 0 ? 0 : half;
            sink.write(kBody.data() + from, offset == 0 ? half : kBody.size() - half);
            return true;
          });
    });
  }

  static inline const std::string kBody = "first half|second half";
  std::function<void()> onStall = [] {};
  TestGateway gateway_;
};

TEST_F(HttpClientStalls, NoAnswerWithinTheLimitIsAFailure) {
  HttpClient client(HttpClientOptions{.timeout = kShortLimit});

  auto answer = client.send(Context{}, get(gateway_.url() + "/silent"));

  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
}

TEST_F(HttpClientStalls, SlowBodyIsABodyErrorWithinTheSameLimit) {
  HttpClient client(HttpClientOptions{.timeout = kShortLimit});

  auto answer = client.send(Context{}, get(gateway_.url() + "/slow-body"));

  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  ASSERT_TRUE(answer->bodyError);
  EXPECT_FALSE(answer->bodyError->empty());
  EXPECT_TRUE(kBody.starts_with(answer->body)) << answer->body;
}

TEST_F(HttpClientStalls, CancelledBeforeSendingContactsNobody) {
  std::atomic<bool> cancelled{true};

  auto answer = HttpClient().send(Context{.cancelled = &cancelled}, get(gateway_.url() + "/x"));

  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "context canceled");
  EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(HttpClientStalls, CancellationWhileWaitingForTheHeadIsAFailure) {
  std::atomic<bool> cancelled{false};
  onStall = [&cancelled] { cancelled = true; };

  auto answer =
      HttpClient().send(Context{.cancelled = &cancelled}, get(gateway_.url() + "/silent"));

  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "context canceled");
}

TEST_F(HttpClientStalls, CancellationWhileReadingTheBodyIsABodyError) {
  std::atomic<bool> cancelled{false};
  // The head and the first half went out just before; give the client a moment to take them.
  onStall = [this, &cancelled] {
    gateway_.pause(200ms);
    cancelled = true;
  };

  auto answer =
      HttpClient().send(Context{.cancelled = &cancelled}, get(gateway_.url() + "/slow-body"));

  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->bodyError, "context canceled");
}

TEST_F(HttpClientStalls, ContextDeadlineLimitsAClientWithoutTimeLimit) {
  Context expired{.deadline = std::chrono::steady_clock::now() - 1s};
  auto early = HttpClient().send(expired, get(gateway_.url() + "/silent"));
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), "context deadline exceeded");
  EXPECT_TRUE(gateway_.requests().empty());

  Context soon{.deadline = std::chrono::steady_clock::now() + kShortLimit};
  EXPECT_FALSE(HttpClient().send(soon, get(gateway_.url() + "/silent")).has_value());
}

TEST(HttpClient, KeepsOneByteBeyondTheBodyLimitThenStops) {
  struct Case {
    size_t limit;
    size_t served;
    size_t kept;
  };
  const Case cases[] = {
      {10, 10, 10},
      {10, 11, 11},
      {10, 100, 11},
      {2 * 1024 * 1024, 3 * 1024 * 1024, 2 * 1024 * 1024 + 1},
  };
  TestGateway gateway;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.served);
    std::string served(c.served, 'a');
    for (size_t i = 0; i < served.size(); ++i) served[i] = char('a' + i % 26);
    gateway.handle("GET", "/big", [served](const httplib::Request&, httplib::Response& r) {
      r.set_content(served, "text/plain");
    });
    HttpClient client(HttpClientOptions{.maxBodyBytes = c.limit});

    auto answer = client.send(Context{}, get(gateway.url() + "/big"));

    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->body.size(), c.kept);
    EXPECT_TRUE(answer->body == served.substr(0, c.kept));
    EXPECT_FALSE(answer->bodyError);
  }
}

TEST(HttpClient, StopsReadingAnEndlessBodyAtTheLimit) {
  TestGateway gateway;
  gateway.handle("GET", "/endless", [&gateway](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("text/plain", [&gateway](size_t, httplib::DataSink& sink) {
      if (!gateway.pause(0ms)) return false;
      const std::string chunk(64 * 1024, 'z');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  // The limit only guards the test: the transfer must end by itself at the body limit.
  HttpClient client(HttpClientOptions{.timeout = 30s, .maxBodyBytes = 1000});

  auto answer = client.send(Context{}, get(gateway.url() + "/endless"));

  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, std::string(1001, 'z'));
  EXPECT_FALSE(answer->bodyError);
}

TEST(HttpClientTls, VerifiesTheServerCertificate) {
  TestGateway localhost(testsupport::localhostTls());
  TestGateway otherHost(testsupport::otherHostTls());
  for (TestGateway* gateway : {&localhost, &otherHost}) {
    gateway->handle("GET", "/", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("secure", "text/plain");
    });
  }

  // The system's roots do not include the test CA.
  auto untrusted = HttpClient().send(Context{}, get(localhost.url() + "/"));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_FALSE(untrusted.error().empty());

  HttpClient trusting({.caFile = testsupport::testCAFile()});
  auto trusted = trusting.send(Context{}, get(localhost.url() + "/"));
  ASSERT_TRUE(trusted.has_value()) << trusted.error();
  EXPECT_EQ(trusted->status, 200);
  EXPECT_EQ(trusted->body, "secure");

  // Signed by the trusted CA, but for another host name.
  EXPECT_FALSE(trusting.send(Context{}, get(otherHost.url() + "/")).has_value());
  EXPECT_TRUE(otherHost.requests().empty());
}

// A CA file stands in for the system's roots, never for verification: one that cannot be read,
// holds no certificate or holds another authority's refuses the server before any request.
TEST(HttpClientTls, CaFileThatDoesNotVouchForTheServerTrustsNothing) {
  TestGateway localhost(testsupport::localhostTls());
  const std::string otherAuthority = std::string(PAYMENT_FIXTURES_DIR) + "/rsa2048_cert.pem";
  for (const std::string& caFile : {testsupport::tlsFixture("absent").certFile,
                                    testsupport::localhostTls().keyFile, otherAuthority}) {
    SCOPED_TRACE(caFile);
    auto answer = HttpClient({.caFile = caFile}).send(Context{}, get(localhost.url() + "/"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(answer.error().empty());
  }
  EXPECT_TRUE(localhost.requests().empty());
}

TEST(HttpClient, DefaultClientHasNoTimeLimit) {
  EXPECT_EQ(platform::defaultHttpClient().options().timeout, 0ms);
  EXPECT_EQ(&platform::defaultHttpClient(), &platform::defaultHttpClient());
}

}  // namespace
