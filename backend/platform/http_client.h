// HttpClient: one HTTP exchange with an overall deadline, on libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/expected.h"
#include "platform/http_trace.h"

namespace platform {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with its Content-Length when the method is POST
  // Filled with what the exchange went through when set (an operator's diagnosis).
  HttpTrace* trace = nullptr;
};

// An answer whose head arrived. `body` holds at most the client's body limit plus one byte;
// `bodyError` is set when reading the body failed (timeout, cancellation, broken connection),
// and `body` then holds what arrived before. The status is any three digits; below 100 the
// answer is its head alone (curl reads no body after such a status).
struct HttpResponse {
  int status = 0;
  std::string body;
  std::optional<std::string> bodyError;
};

struct HttpClientOptions {
  // From the start of the request to the end of the body; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // For each connection of the exchange to be ready, name resolution and TLS included; zero
  // means only the overall limit. With several addresses for a name, one that makes no
  // progress is given up after half of what is left, for the next.
  std::chrono::milliseconds connectTimeout{0};
  // Reading stops once more than this many bytes of body arrived.
  size_t maxBodyBytes = 2 * 1024 * 1024;
  // A PEM file of the certificate authorities to trust in place of the machine's store; empty
  // means the machine's store (findCaStore on Linux, Windows' own store on Windows). The plug-in
  // leaves it empty; tests name their own CA. No value turns verification off: a file that
  // cannot be read trusts nothing.
  std::string caFile;
};

// Sends one request per call. TLS (1.2 at least) is always verified, against the system's
// trusted roots unless the options name a CA file; redirects are followed at most 10 in a row,
// never from https to plain http, and never to an address more private than the first
// request's (address_scope.h): checked on the address connected to, or through a proxy on an IP
// literal or a localhost name, or, through a SOCKS proxy whose client resolves (socks4://,
// socks5://), on the address the client resolves once and has the proxy's request carry; no
// cookies are kept.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // An answer whose head arrived, or why none did: connection, TLS, timeout, cancellation or a
  // failed or refused redirect.
  Expected<HttpResponse> send(const Context& ctx, const HttpRequest& request);

  const HttpClientOptions& options() const { return options_; }

 private:
  HttpClientOptions options_;
};

// The process's shared client with the default options: no overall time limit.
HttpClient& defaultHttpClient();

}  // namespace platform
