// The TLS profile as curl options and, on Mbed TLS, settings of its configuration made in curl's
// SSL-context hook: curl keeps its own certificate profile (SHA-1 and 1024-bit RSA allowed) and
// offers no option for either.
#include "platform/tls_profile.h"

#include "platform/trust_lookup.h"
#include "platform/url.h"
#include "platform/x509_names.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <mbedtls/platform.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#endif

namespace platform {

namespace {

#ifndef _WIN32
// TLS 1.2: ECDHE only, AEAD suites first, CBC with SHA-2 MACs last for older gateways. TLS 1.3's
// suites are all AEAD and curl offers them before these.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384";

// Handshake signatures, no SHA-1. RSA PKCS#1 v1.5 comes before RSA-PSS: a TLS 1.2 server that
// follows the client's order (OpenSSL's default) then signs with it, since Mbed TLS verifies
// RSA-PSS only in TLS 1.3, where PKCS#1 v1.5 is not allowed and the server takes RSA-PSS.
constexpr uint16_t kSignatureAlgorithms[] = {
    MBEDTLS_TLS1_3_SIG_ECDSA_SECP256R1_SHA256, MBEDTLS_TLS1_3_SIG_ECDSA_SECP384R1_SHA384,
    MBEDTLS_TLS1_3_SIG_ECDSA_SECP521R1_SHA512, MBEDTLS_TLS1_3_SIG_RSA_PKCS1_SHA256,
    MBEDTLS_TLS1_3_SIG_RSA_PKCS1_SHA384,       MBEDTLS_TLS1_3_SIG_RSA_PKCS1_SHA512,
    MBEDTLS_TLS1_3_SIG_RSA_PSS_RSAE_SHA256,    MBEDTLS_TLS1_3_SIG_RSA_PSS_RSAE_SHA384,
    MBEDTLS_TLS1_3_SIG_RSA_PSS_RSAE_SHA512,    MBEDTLS_TLS1_3_SIG_NONE};

// Key exchange groups: the four Mbed TLS offers by default here, P-256 first. TLS 1.3 sends a key
// share for the first group alone, and P-256 is the group every TLS 1.3 server must support, so it
// needs no second hello; it is also the cheaper of the two in this build (its key generation has a
// precomputed table; X25519 runs on the generic big-number code both ways).
constexpr uint16_t kGroups[] = {
    MBEDTLS_SSL_IANA_TLS_GROUP_SECP256R1, MBEDTLS_SSL_IANA_TLS_GROUP_X25519,
    MBEDTLS_SSL_IANA_TLS_GROUP_SECP384R1, MBEDTLS_SSL_IANA_TLS_GROUP_SECP521R1,
    MBEDTLS_SSL_IANA_TLS_GROUP_NONE};

// The address of the transfer's current host (after any redirect) when it is an IP literal; an
// IPv6 literal's zone, which certificates do not name, left out.
void readPeer(CURL* handle, TlsPeer& peer) {
  peer.addressLength = 0;
  char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) {
    return;
  }
  const auto target = readUrlTarget(effective);
  if (!target) return;
  const std::string host(bareHost(target->host));
  if (inet_pton(AF_INET6, host.c_str(), peer.address.data()) == 1) {
    peer.addressLength = 16;
  } else if (inet_pton(AF_INET, host.c_str(), peer.address.data()) == 1) {
    peer.addressLength = 4;
  }
}

bool hasAddressName(const mbedtls_x509_crt& certificate, const TlsPeer& peer) {
  for (const mbedtls_x509_sequence* name = &certificate.subject_alt_names; name; name = name->next) {
    const mbedtls_x509_buf& entry = name->buf;
    if ((entry.tag & MBEDTLS_ASN1_TAG_VALUE_MASK) == MBEDTLS_X509_SAN_IP_ADDRESS &&
        entry.len == peer.addressLength &&
        std::equal(entry.p, entry.p + entry.len, peer.address.begin())) {
      return true;
    }
  }
  return false;
}

std::string timeText(const mbedtls_x509_time& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", time.year, time.mon,
                time.day, time.hour, time.min, time.sec);
  return text;
}

// The DNS and IP names a certificate is for.
std::vector<std::string> namesOf(const mbedtls_x509_crt& certificate) {
  std::vector<std::string> names;
  for (const mbedtls_x509_sequence* name = &certificate.subject_alt_names; name; name = name->next) {
    const mbedtls_x509_buf& entry = name->buf;
    const int type = entry.tag & MBEDTLS_ASN1_TAG_VALUE_MASK;
    if (entry.len == 0) continue;
    if (type == MBEDTLS_X509_SAN_DNS_NAME) {
      names.emplace_back(reinterpret_cast<const char*>(entry.p), entry.len);
    } else if (type == MBEDTLS_X509_SAN_IP_ADDRESS && (entry.len == 4 || entry.len == 16)) {
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(entry.len == 4 ? AF_INET : AF_INET6, entry.p, text, sizeof text);
      names.emplace_back(text);
    }
  }
  return names;
}

void recordCertificate(const mbedtls_x509_crt& certificate, int depth, uint32_t flags,
                       std::vector<TlsCertificate>& chain) {
  char text[1024];
  TlsCertificate entry{.depth = depth};
  if (mbedtls_x509_dn_gets(text, sizeof text, &certificate.subject) >= 0) entry.subject = text;
  if (mbedtls_x509_dn_gets(text, sizeof text, &certificate.issuer) >= 0) entry.issuer = text;
  entry.validFrom = timeText(certificate.valid_from);
  entry.validTo = timeText(certificate.valid_to);
  entry.names = namesOf(certificate);
  entry.expired = (flags & MBEDTLS_X509_BADCERT_EXPIRED) != 0;
  entry.notYetValid = (flags & MBEDTLS_X509_BADCERT_FUTURE) != 0;
  entry.nameMismatch = (flags & MBEDTLS_X509_BADCERT_CN_MISMATCH) != 0;
  entry.untrustedIssuer = (flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED) != 0;
  if (flags != 0 && mbedtls_x509_crt_verify_info(text, sizeof text, "", flags) > 0) {
    entry.problems = text;
    while (!entry.problems.empty() && entry.problems.back() == '\n') entry.problems.pop_back();
  }
  // Mbed TLS checks from the top of the chain down; the report lists the peer's own first.
  auto at = std::find_if(chain.begin(), chain.end(),
                         [depth](const TlsCertificate& c) { return c.depth > depth; });
  chain.insert(at, std::move(entry));
}

std::string_view bytesOf(const mbedtls_x509_buf& buffer) {
  return {reinterpret_cast<const char*>(buffer.p), buffer.len};
}

// A self-issued gateway certificate that the store holds byte for byte is trusted as it stands,
// as clients built on OpenSSL trust it. Mbed TLS does so only when handed the whole store:
// through the CA callback it looks for an issuer, which such a certificate (no CA) cannot be.
bool heldAsItStands(const mbedtls_x509_crt& certificate, TrustLookup& trust) {
  try {
    const std::string_view issuer = bytesOf(certificate.issuer_raw);
    const std::string_view subject = bytesOf(certificate.subject_raw);
    if (issuer != subject) {
      const auto canonical = canonicalName(issuer);
      if (!canonical || canonical != canonicalName(subject)) return false;
    }
    const std::vector<std::string> held = trust.issuersOf(issuer);
    return std::find(held.begin(), held.end(), bytesOf(certificate.raw)) != held.end();
  } catch (...) {
    return false;  // not held is the safe answer
  }
}

// Mbed TLS also matches an IP literal against DNS names and the common name, wildcards
// included (*.0.0.1 for 127.0.0.1); only an IP-address name may match one.
int checkPeerName(void* user, mbedtls_x509_crt* certificate, int depth, uint32_t* flags) {
  const auto& peer = *static_cast<const TlsPeer*>(user);
  if (depth == 0 && peer.addressLength != 0 && !hasAddressName(*certificate, peer)) {
    *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
  }
  if (depth == 0 && (*flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED) != 0 && peer.trust &&
      heldAsItStands(*certificate, *peer.trust)) {
    *flags &= ~static_cast<uint32_t>(MBEDTLS_X509_BADCERT_NOT_TRUSTED);
  }
  if (peer.chain) recordCertificate(*certificate, depth, *flags, *peer.chain);
  return 0;
}

// Mbed TLS's trusted-CA callback: the store's CAs whose subject is the certificate's issuer, as a
// list that the library frees. No candidates is an answer too (the certificate is then not
// trusted); only a failure to build the list stops the handshake.
int offerIssuers(void* user, const mbedtls_x509_crt* child, mbedtls_x509_crt** candidates) {
  *candidates = nullptr;
  try {
    auto& trust = *static_cast<TrustLookup*>(user);
    const std::vector<std::string> issuers = trust.issuersOf(bytesOf(child->issuer_raw));
    if (issuers.empty()) return 0;
    auto* list = static_cast<mbedtls_x509_crt*>(mbedtls_calloc(1, sizeof(mbedtls_x509_crt)));
    if (list == nullptr) return -1;
    mbedtls_x509_crt_init(list);
    bool any = false;
    for (const std::string& der : issuers) {
      any = mbedtls_x509_crt_parse_der(list, reinterpret_cast<const unsigned char*>(der.data()),
                                       der.size()) == 0 ||
            any;
    }
    if (!any) {
      mbedtls_x509_crt_free(list);
      mbedtls_free(list);
      return 0;
    }
    *candidates = list;
    return 0;
  } catch (...) {
    return -1;
  }
}

CURLcode configureMbedTls(CURL* handle, void* sslConfig, void* user) {
  auto* config = static_cast<mbedtls_ssl_config*>(sslConfig);
  auto& peer = *static_cast<TlsPeer*>(user);
  readPeer(handle, peer);
  // SHA-256 and up, curves of 256 bits and up, RSA keys of 2048 bits and up.
  mbedtls_ssl_conf_cert_profile(config, &mbedtls_x509_crt_profile_default);
  mbedtls_ssl_conf_sig_algs(config, kSignatureAlgorithms);
  mbedtls_ssl_conf_groups(config, kGroups);
  // curl sets the connection's context up before this hook, and a context takes its group list
  // when it is set up: resetting it (nothing is sent yet) makes it take the list above. A session
  // curl kept for resuming goes with it; a process makes one connection to its gateway.
  const curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
      session->backend != CURLSSLBACKEND_MBEDTLS || !session->internals ||
      mbedtls_ssl_session_reset(static_cast<mbedtls_ssl_context*>(session->internals)) != 0) {
    return CURLE_SSL_CONNECT_ERROR;
  }
  mbedtls_ssl_conf_verify(config, checkPeerName, &peer);
  if (peer.trust) mbedtls_ssl_conf_ca_cb(config, offerIssuers, peer.trust);
  return CURLE_OK;
}
#endif

}  // namespace

void readTlsSession(CURL* handle, HttpTrace& trace) {
#ifdef _WIN32
  (void)handle;
  (void)trace;
#else
  const curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
      session->backend != CURLSSLBACKEND_MBEDTLS || !session->internals) {
    return;
  }
  const auto* ssl = static_cast<const mbedtls_ssl_context*>(session->internals);
  trace.tlsVersion = mbedtls_ssl_get_version(ssl);
  trace.tlsSuite = mbedtls_ssl_get_ciphersuite(ssl);
#endif
}

CURLcode applyTlsProfile(CURL* handle, TlsPeer& peer) {
  // The peer's certificate and name are always verified; nothing turns either off.
  CURLcode result = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  if (result == CURLE_OK) result = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  }
#ifdef _WIN32
  // Schannel checks revocation, but a gateway whose revocation servers cannot be reached
  // must still work; a certificate known to be revoked is refused all the same.
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS,
                              static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }
  // Schannel checks names itself. The suites stay Windows' own: curl can only switch whole
  // algorithms off there (no suite order, AES-GCM and AES-CBC alike), and Schannel then
  // negotiates no TLS 1.3.
  (void)peer;
#else
  if (result == CURLE_OK) result = curl_easy_setopt(handle, CURLOPT_SSL_CIPHER_LIST, kTls12Suites);
  if (result == CURLE_OK) result = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, configureMbedTls);
  if (result == CURLE_OK) result = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &peer);
#endif
  return result;
}

}  // namespace platform
