// The TLS profile against real TLS peers (openssl s_server on 127.0.0.1) with the test CA: which
// versions, key exchanges, suites, signatures and host names the client accepts, and what it
// negotiates when the peer leaves the choice to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http_client.h"
#include "support/openssl_server.h"
#include "support/test_gateway.h"

namespace {

using testsupport::OpenSslServer;
using testsupport::tlsFixture;

// OpenSSL's own floor refuses TLS 1.1, SHA-1 and small groups; these peers must offer them.
const std::vector<std::string> kLegacyPeer = {"-cipher", "DEFAULT@SECLEVEL=0"};

struct TlsCase {
  std::string name;
  std::string certificate;  // base name under tests/fixtures/tls
  std::vector<std::string> serverOptions;
  std::string host;         // how the client addresses the peer
  std::string negotiated;   // empty: the client must refuse the peer
};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const TlsCase kCases[] = {
    // What the client offers first when the peer can do everything.
    {"AnyVersionNegotiatesTls13", "localhost", {}, "localhost", "New, TLSv1.3"},
    {"Tls13Only", "localhost", {"-tls1_3"}, "localhost", "New, TLSv1.3"},
    {"Tls12PrefersEcdheAead", "localhost", {"-tls1_2"}, "localhost",
     "New, TLSv1.2, Cipher is ECDHE-RSA-AES128-GCM-SHA256"},
    {"Tls12EcdheChaCha20", "localhost", {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"},
     "localhost", "Cipher is ECDHE-RSA-CHACHA20-POLY1305"},
    // CBC with a SHA-2 MAC, the last resort for older gateways.
    {"Tls12EcdheCbcLastResort", "localhost", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"},
     "localhost", "Cipher is ECDHE-RSA-AES256-SHA384"},
    // The groups offered, in order: TLS 1.3 sends a key share for the first alone.
    {"OffersP256FirstThenX25519P384P521", "localhost", {}, "localhost",
     "Supported groups: secp256r1:x25519:secp384r1:secp521r1\n"},
    // A peer with one group of the four, which in TLS 1.3 asks again for any but P-256.
    {"Tls13X25519OnlyPeer", "localhost", {"-tls1_3", "-groups", "X25519"}, "localhost",
     "New, TLSv1.3"},
    {"Tls13P256OnlyPeer", "localhost", {"-tls1_3", "-groups", "P-256"}, "localhost", "New, TLSv1.3"},
    {"Tls13P384OnlyPeer", "localhost", {"-tls1_3", "-groups", "P-384"}, "localhost", "New, TLSv1.3"},
    {"Tls13P521OnlyPeer", "localhost", {"-tls1_3", "-groups", "P-521"}, "localhost", "New, TLSv1.3"},
    {"Tls12X25519OnlyPeer", "localhost", {"-tls1_2", "-groups", "X25519"}, "localhost",
     "New, TLSv1.2, Cipher is ECDHE-RSA-AES128-GCM-SHA256"},
    {"Tls12P256OnlyPeer", "localhost", {"-tls1_2", "-groups", "P-256"}, "localhost",
     "New, TLSv1.2, Cipher is ECDHE-RSA-AES128-GCM-SHA256"},
    {"Tls11Refused", "localhost", with({"-tls1_1"}, kLegacyPeer), "localhost", ""},
    {"StaticRsaRefused", "localhost", {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, "localhost", ""},
    {"FiniteFieldDheRefused", "localhost", {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"},
     "localhost", ""},
    {"CbcWithSha1MacRefused", "localhost", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"},
     "localhost", ""},
    {"CurveUnder256BitsRefused", "localhost",
     with({"-tls1_2", "-groups", "P-224"}, kLegacyPeer), "localhost", ""},
    {"Sha1SignedCertificateRefused", "localhost-sha1", kLegacyPeer, "localhost", ""},
    {"IpLiteralWithIpSanAccepted", "ip-127.0.0.1", {}, "127.0.0.1", "New, TLSv1.3"},
    {"IpLiteralWithWildcardDnsNameRefused", "wildcard-0.0.1", {}, "127.0.0.1", ""},
    {"IpLiteralWithDnsNameOnlyRefused", "localhost", {}, "127.0.0.1", ""},
};

class TlsProfileTest : public testing::TestWithParam<TlsCase> {};

TEST_P(TlsProfileTest, AcceptsOnlyWhatTheProfileAllows) {
  const TlsCase& c = GetParam();
  OpenSslServer server(tlsFixture(c.certificate), c.serverOptions);
  ASSERT_NE(server.port(), 0) << server.log();
  platform::HttpClient client(
      {.timeout = std::chrono::seconds(10), .caFile = testsupport::testCAFile()});
  auto response = client.send({}, {.method = "GET",
                                   .url = "https://" + c.host + ":" +
                                          std::to_string(server.port()) + "/"});
  if (c.negotiated.empty()) {
    EXPECT_FALSE(response.has_value()) << "accepted: " << response->body.substr(0, 400);
  } else {
    ASSERT_TRUE(response.has_value()) << response.error() << "\n" << server.log();
    EXPECT_EQ(response->status, 200);
    EXPECT_NE(response->body.find(c.negotiated), std::string::npos) << response->body;
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, TlsProfileTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
