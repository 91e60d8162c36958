// HttpTrace: what one exchange went through, step by step, for a report to an operator.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// One certificate the peer presented, as the TLS check saw it.
struct TlsCertificate {
  int depth = 0;  // 0: the peer's own; 1: its issuer; and so on
  std::string subject;
  std::string issuer;
  std::string validFrom;  // "2026-01-31 23:59:59 UTC"
  std::string validTo;
  std::vector<std::string> names;  // the DNS and IP names it is for
  std::string problems;            // why the check refused it, one reason a line; empty when none
  // The findings of the check that a report tells apart; `problems` words them all.
  bool expired = false;
  bool notYetValid = false;
  bool nameMismatch = false;
  bool untrustedIssuer = false;  // not signed by a certificate the store trusts
};

// Filled by an exchange whose request asks for it. It holds nothing of the request's query or
// body, and no secret: only where the exchange went and how far it got.
struct HttpTrace {
  // The libcurl code that ended the exchange (0: an answer arrived), its text and the system's
  // error number of a failed connection.
  int curlCode = 0;
  std::string failure;
  long systemError = 0;
  bool usedProxy = false;
  long proxyStatus = 0;  // the proxy's status in answer to CONNECT, 0 when none was asked
  // The trusted certificate authorities of the exchange (Linux), and why the store at caOrigin
  // cannot be used when it cannot (it then trusts nothing).
  std::string caOrigin;
  size_t caCertificates = 0;
  std::vector<std::string> caLooked;
  std::string caProblem;
  // The peer of the last connection (the proxy when one is used) and, counted from the start,
  // when each step ended; zero for a step not reached.
  std::string peerAddress;
  long peerPort = 0;
  std::chrono::microseconds nameResolved{0};
  std::chrono::microseconds connected{0};
  std::chrono::microseconds tlsDone{0};
  std::chrono::microseconds total{0};
  std::string tlsVersion;
  std::string tlsSuite;
  std::vector<TlsCertificate> chain;  // as checked, the peer's own first
  std::string contentType;
  std::string finalUrl;
  long redirects = 0;
};

}  // namespace platform
