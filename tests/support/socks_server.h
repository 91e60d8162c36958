// SocksServer: a SOCKS4, SOCKS4a and SOCKS5 proxy on 127.0.0.1 that records what each request
// asks it to connect to (an address, or a name for the proxy to resolve) and then plays the
// destination itself, or relays to it, as a test's script says.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/raw_server.h"

namespace testsupport {

// One CONNECT request as the proxy received it.
struct SocksRequest {
  int version = 0;          // 4 (SOCKS4 and SOCKS4a) or 5
  bool byName = false;      // a name for the proxy to resolve (SOCKS4a, SOCKS5 with a domain)
  std::string destination;  // dotted IPv4, IPv6 text, or the name
  int port = 0;
};

class SocksServer {
 public:
  // Runs once per connection whose CONNECT request arrived and was granted; `index` counts those
  // requests from 0. The connection then carries what the client sends to the destination.
  using Script = std::function<void(RawConnection&, const SocksRequest&, size_t index)>;

  explicit SocksServer(Script script);

  int port() const { return server_.port(); }
  // The proxy's URL with `scheme` ("socks5", "socks4a", ...).
  std::string url(std::string_view scheme) const;
  // Every request granted so far, in order; and how many connections were made at all
  // (including those that ended before a request).
  std::vector<SocksRequest> requests() const;
  size_t connections() const;

 private:
  void serve(RawConnection& connection);

  Script script_;
  mutable std::mutex mutex_;
  std::vector<SocksRequest> requests_;
  size_t connections_ = 0;
  RawServer server_;  // last: it stops before what its script uses goes
};

}  // namespace testsupport
