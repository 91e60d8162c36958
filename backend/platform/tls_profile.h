// The TLS profile of every exchange with a gateway: TLS 1.2 at least, TLS 1.3 offered, forward
// secrecy and authenticated encryption first, no SHA-1 signatures, and IP-literal hosts matched
// against IP-address names only (the table in docs/host-guide.md).
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <vector>

#include "platform/http_trace.h"

namespace platform {

class TrustLookup;

// What the certificate check of one transfer learns of the host it connects to; it lives as long
// as the transfer's handle.
struct TlsPeer {
  std::array<unsigned char, 16> address{};  // the host's address when it is an IP literal
  size_t addressLength = 0;                 // 4 or 16 for an IP literal, else 0
  // When set, every certificate checked is recorded here (an operator's diagnosis).
  std::vector<TlsCertificate>* chain = nullptr;
  // When set (Linux), the trusted CAs, looked up there for each certificate of the chain; else
  // those curl was given.
  TrustLookup* trust = nullptr;
};

// Sets the profile's options on a transfer, certificate and name verification included (the one
// place they are set); CURLE_OK or the option curl refused.
CURLcode applyTlsProfile(CURL* handle, TlsPeer& peer);

// Notes the TLS version and suite of the transfer's connection, while it is open (Linux; the
// Windows stack reports none here).
void readTlsSession(CURL* handle, HttpTrace& trace);

}  // namespace platform
