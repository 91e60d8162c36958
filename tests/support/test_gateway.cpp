// TestGateway: a cpp-httplib server on a thread of its own, with recorded requests.
#include "support/test_gateway.h"

#include <csignal>
#include <stdexcept>

namespace testsupport {

namespace {

// cpp-httplib reports the peer's and its own address as request headers; they were not sent.
bool isAddedByServer(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

std::string fixture(const std::string& name) {
  return std::string(PAYMENT_FIXTURES_DIR) + "/tls/" + name;
}

}  // namespace

std::string ReceivedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string testCAFile() { return fixture("ca.pem"); }
TlsFiles tlsFixture(const std::string& name) {
  return {fixture(name + ".pem"), fixture(name + ".key")};
}
TlsFiles localhostTls() { return tlsFixture("localhost"); }
TlsFiles otherHostTls() { return tlsFixture("other.example"); }

TestGateway::TestGateway() : server_(std::make_unique<httplib::Server>()) { start(); }

TestGateway::TestGateway(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str())),
      tls_(true) {
  // Checked before start(), so a certificate or key that does not load throws while there is no
  // thread to join yet.
  if (!server_->is_valid()) throw std::runtime_error("cannot load " + tls.certFile);
  start();
}

TestGateway::TestGateway(const TlsFiles& tls, int onlyVersion)
    : server_(std::make_unique<httplib::SSLServer>([&tls, onlyVersion](SSL_CTX& ctx) {
        // OpenSSL 3 refuses TLS 1.0 and 1.1 above security level 0.
        SSL_CTX_set_security_level(&ctx, 0);
        // Equal minimum and maximum pin the one version. The callback runs inside the SSLServer
        // constructor, so the captured references are still valid. Any step that fails returns
        // false, which makes is_valid() false below.
        return SSL_CTX_set_min_proto_version(&ctx, onlyVersion) == 1 &&
               SSL_CTX_set_max_proto_version(&ctx, onlyVersion) == 1 &&
               SSL_CTX_set_cipher_list(&ctx, "DEFAULT:@SECLEVEL=0") == 1 &&
               SSL_CTX_use_certificate_chain_file(&ctx, tls.certFile.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(&ctx, tls.keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
      })),
      tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("cannot set up TLS with " + tls.certFile);
  start();
}

// The part common to all constructors: sets up the routes, binds the port and starts the thread.
// It returns only when the server is running.
void TestGateway::start() {
  // The server writes to sockets that clients may have closed already.
  std::signal(SIGPIPE, SIG_IGN);
  auto serveAll = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  };
  // 64 MiB, or 67108864 bytes, is the largest request body accepted.
  server_->set_payload_max_length(64 * 1024 * 1024);
  // Each pattern matches every path, so that serve() sees and records requests nobody registered a
  // handler for. The choice of handler is made there, not in cpp-httplib's routing.
  server_->Get(".*", serveAll);
  server_->Post(".*", serveAll);
  server_->Put(".*", serveAll);
  server_->Patch(".*", serveAll);
  server_->Delete(".*", serveAll);
  server_->Options(".*", serveAll);
  // Binding happens on the calling thread, so port_ is set, and a failure can be thrown, before
  // the server thread exists.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect once the server runs; connections made before then wait in the
  // listen queue.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestGateway::~TestGateway() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a pause() between testing the flag and going to sleep cannot
    // miss the notification.
    stopping_ = true;
  }
  // Stalled handlers must be woken before the join, which waits for running handlers to finish.
  stopping_changed_.notify_all();
  server_->stop();
  thread_.join();
}

void TestGateway::handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier handler for the same method and path. A request already being answered
  // keeps the copy it took in serve().
  handlers_[{method, path}] = std::move(handler);
}

std::string TestGateway::url() const {
  // A TLS gateway is addressed by name whatever its certificate. With otherHostTls() the host in
  // the URL therefore differs from the certificate's name.
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<ReceivedRequest> TestGateway::requests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool TestGateway::pause(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // wait_for returns the value of the predicate, so true means stopping and is negated. The mutex
  // is released during the wait, and other requests can still be recorded.
  return !stopping_changed_.wait_for(lock, limit, [this] { return stopping_; });
}

void TestGateway::serve(const httplib::Request& request, httplib::Response& response) {
  ReceivedRequest received{.method = request.method,
                           .path = request.path,
                           .target = request.target,
                           .body = request.body};
  // Splits at the first "?", so the target "/pay?a=1?b" gives the query "a=1?b".
  if (auto mark = request.target.find('?'); mark != std::string::npos) {
    received.query = request.target.substr(mark + 1);
  }
  for (const auto& [name, value] : request.headers) {
    // Headers is a multimap, so emplace keeps repeated headers as separate entries.
    if (!isAddedByServer(name)) received.headers.emplace(name, value);
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so requests answered with 404 appear in requests() too.
    // `received` is moved from here, which is why the lookup uses `request`.
    received_.push_back(std::move(received));
    if (auto it = handlers_.find({request.method, request.path}); it != handlers_.end()) {
      handler = it->second;
    }
  }
  if (!handler) {
    response.status = 404;
    response.set_content("no handler for " + request.method + " " + request.path, "text/plain");
    return;
  }
  // Runs on a copy and without the lock. A handler may thus call pause(), requests() or handle(),
  // which lock the same mutex, and a slow one does not block other requests.
  handler(request, response);
}

}  // namespace testsupport
