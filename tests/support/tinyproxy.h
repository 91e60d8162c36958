// TinyProxy: Debian's tinyproxy on 127.0.0.1, an HTTP proxy (CONNECT included) whose log tells
// what went through it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace testsupport {

// Every proxy variable the plug-in's HTTP stack reads: a test that removes them all (bare names
// in PluginRunOptions::env) sees only the proxies it sets itself.
inline const std::vector<std::string> kProxyVariables = {
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
    "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

struct ProxyCredentials {
  std::string user;
  std::string password;
};

class TinyProxy {
 public:
  // A proxy open to 127.0.0.1, or one that asks for these credentials (HTTP Basic).
  explicit TinyProxy(std::optional<ProxyCredentials> required = std::nullopt);
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // 0 when the proxy did not start; `log()` then says why.
  int port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string url() const;
  // The proxy's log: "Request (...): GET http://..." and "CONNECT host:port" lines for each
  // request it was asked to carry.
  std::string log() const;

 private:
  ScratchDirectory folder_{"tinyproxy"};
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
