// TestGateway: a local HTTP(S) server on 127.0.0.1 for tests, recording what it receives.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// One request as the gateway received it.
struct ReceivedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // path and query exactly as sent
  std::string query;   // the raw text after "?", empty when there is none
  httplib::Headers headers;  // as sent; names compare without regard to case
  std::string body;

  // The first value of a header, empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

// A server certificate and its key.
struct TlsFiles {
  std::string certFile;
  std::string keyFile;
};

// The test CA that signed the fixture certificates: the `caFile` of clients that talk to TLS
// test gateways.
std::string testCAFile();
// The certificate tests/fixtures/tls/<name>.pem and its key <name>.key.
TlsFiles tlsFixture(const std::string& name);
// A certificate for `localhost`; such a gateway is addressed as https://localhost:PORT.
TlsFiles localhostTls();
// A certificate for `other.example`, signed by the same CA.
TlsFiles otherHostTls();

// A gateway listening on 127.0.0.1 at a free port from construction until destruction.
// Handlers are looked up by method and exact path and may be (re)registered at any time;
// a request without a handler gets 404. Every request is recorded before its handler runs.
// cpp-httplib itself answers 413 to a form-urlencoded request body of more than 8192 bytes.
class TestGateway {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain HTTP.
  TestGateway();
  // HTTPS with the given certificate.
  explicit TestGateway(const TlsFiles& tls);
  // HTTPS with the given certificate that speaks one protocol version only (OpenSSL's
  // TLS1_VERSION, TLS1_1_VERSION, ...), old and weak ones included.
  TestGateway(const TlsFiles& tls, int onlyVersion);
  ~TestGateway();
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;

  void handle(const std::string& method, const std::string& path, Handler handler);

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", or "https://localhost:PORT" for a TLS gateway.
  std::string url() const;
  std::vector<ReceivedRequest> requests() const;

  // For handlers that stall: waits up to `limit` and returns true, or returns false as soon as
  // the gateway is being stopped (so a stalled handler never holds up the destructor).
  bool pause(std::chrono::milliseconds limit);

 private:
  void start();
  void serve(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::vector<ReceivedRequest> received_;
};

}  // namespace testsupport
