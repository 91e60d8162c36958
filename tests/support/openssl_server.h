// OpenSslServer: `openssl s_server -www` on 127.0.0.1, a TLS peer whose versions, suites, groups
// and certificate a test chooses. It answers every GET with a page naming the negotiated
// protocol and suite ("New, TLSv1.3, Cipher is TLS_AES_256_GCM_SHA384").
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_gateway.h"

namespace testsupport {

class OpenSslServer {
 public:
  // `options` are further s_server options, e.g. {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}.
  OpenSslServer(const TlsFiles& tls, const std::vector<std::string>& options);
  ~OpenSslServer();
  OpenSslServer(const OpenSslServer&) = delete;
  OpenSslServer& operator=(const OpenSslServer&) = delete;

  // 0 when the server did not start; its output is then in `log()`.
  int port() const { return port_; }
  std::string log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string logFile_;
};

}  // namespace testsupport
