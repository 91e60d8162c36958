// End-to-end tests of how the executable finds the CA that issued a gateway's chain in the store:
// chains of each shape against a bundle (SSL_CERT_FILE) and a folder of hashed certificates
// (SSL_CERT_DIR), the gateway a real TLS server on 127.0.0.1 with certificates made for the run;
// and that a plain-http exchange opens no file of the store, an HTTPS one few.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/openssl_reference.h"
#include "support/paid_order.h"
#include "support/process.h"
#include "support/scratch_directory.h"
#include "support/test_gateway.h"

namespace {

using testsupport::kPaidOrderResponse;
using testsupport::kTransportErrorResponse;

// Makes the certificates of every case with the openssl command, in the folder given: P-256
// keys, CAs and intermediates, server certificates for localhost.
constexpr const char* kMakeCertificates = R"sh(
set -e
cd "$1"
conf() {  # a request configuration whose names take the string types of mask $1
  printf '%s\n' '[req]' 'distinguished_name=dn' "string_mask=$1" '[dn]' '[ca]' \
    'basicConstraints=critical,CA:TRUE' 'keyUsage=critical,keyCertSign,cRLSign' '[server]' \
    'subjectAltName=DNS:localhost' 'basicConstraints=critical,CA:FALSE' \
    'keyUsage=critical,digitalSignature' 'extendedKeyUsage=serverAuth' > "$1.cnf"
}
conf utf8only
conf default
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
root() {  # name key subject mask: a self-signed CA
  openssl req -x509 -new -key "$2.key" -subj "$3" -days 3650 -sha256 -config "$4.cnf" \
    -extensions ca -out "$1.pem"
}
issue() {  # name key subject issuer issuer-key extensions
  openssl req -new -key "$2.key" -subj "$3" -config utf8only.cnf -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$5.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 3650 -sha256 -extfile utf8only.cnf -extensions "$6" -out "$1.pem" 2>/dev/null
}
for k in root inter other absent encoding rollold rollnew server; do key "$k"; done
# The gateway's own certificate, self-signed and no CA, as a merchant may put it in the store.
openssl req -x509 -new -key server.key -subj "/CN=localhost" -days 3650 -sha256 \
  -config utf8only.cnf -extensions server -out self-signed.pem
root root root "/O=Trust Test/CN=Root A" utf8only
root other other "/CN=Unrelated CA" utf8only
root absent absent "/CN=Absent CA" utf8only
# The same key under one name in PrintableString (it signs) and in UTF8String, in other case
# (the store holds it).
root encoding-printable encoding "/O=Trust Test/CN=Encoding CA" default
root encoding-utf8 encoding "/O=TRUST TEST/CN=encoding ca" utf8only
# Two keys under one name: the newer one signs.
root rollold rollold "/CN=Rollover CA" utf8only
root rollnew rollnew "/CN=Rollover CA" utf8only
issue inter inter "/O=Trust Test/CN=Intermediate" root root ca
issue direct server "/CN=localhost" root root server
issue via-inter server "/CN=localhost" inter inter server
cat via-inter.pem inter.pem > via-inter-chain.pem
issue by-absent server "/CN=localhost" absent absent server
issue by-encoding server "/CN=localhost" encoding-printable encoding server
issue by-rollnew server "/CN=localhost" rollnew rollnew server
)sh";

// The folder of the certificates made once for all cases.
const std::string& certificates() {
  static testsupport::ScratchDirectory folder("trust-certificates");
  static const bool made = [] {
    const std::string script = folder.write("make.sh", kMakeCertificates);
    return std::system(("sh '" + script + "' '" + folder.path() + "' >/dev/null 2>&1").c_str()) == 0;
  }();
  EXPECT_TRUE(made) << "openssl could not make the test certificates";
  return folder.path();
}

std::string certificate(const std::string& name) {
  std::ifstream file(certificates() + "/" + name + ".pem", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A file of a hashed folder: named by OpenSSL's hash of `namedAfter`'s subject and `index`,
// holding `holds`.
struct HashedFile {
  std::string namedAfter;
  int index;
  std::string holds;
};

struct Chain {
  const char* name;
  std::string served;  // the certificate file the server sends, its chain included
  std::vector<std::string> bundle;
  std::vector<HashedFile> folder;
  bool trustedByBundle;
  bool trustedByFolder;
};

std::vector<Chain> chains() {
  return {
      {"DirectIssuer", "direct", {"other", "root"}, {{"other", 0, "other"}, {"root", 0, "root"}},
       true, true},
      {"IntermediateSentByServer", "via-inter-chain", {"root"}, {{"root", 0, "root"}}, true, true},
      {"IssuerAbsent", "by-absent", {"other", "root"}, {{"other", 0, "other"}, {"root", 0, "root"}},
       false, false},
      // The issuer's name in PrintableString and other case than the CA's subject.
      {"OtherStringEncoding", "by-encoding", {"other", "encoding-utf8"},
       {{"encoding-utf8", 0, "encoding-utf8"}}, true, true},
      // Key rollover: two CAs of one name, the one whose key signed is taken.
      {"KeyRollover", "by-rollnew", {"rollold", "rollnew"},
       {{"rollold", 0, "rollold"}, {"rollnew", 1, "rollnew"}}, true, true},
      {"OnlyTheRetiredKey", "by-rollnew", {"rollold"}, {{"rollold", 0, "rollold"}}, false, false},
      // ".0" of the issuer's hash holds another certificate, ".1" the issuer.
      {"HashedNameCollision", "direct", {"other", "root"},
       {{"root", 0, "other"}, {"root", 1, "root"}}, true, true},
      // A hashed file named after another subject: OpenSSL's lookup never reaches it.
      {"HashedNameLies", "direct", {"root"}, {{"other", 0, "root"}}, true, false},
      // A self-signed gateway certificate is trusted when the store holds it as it stands.
      {"SelfSignedGatewayHeld", "self-signed", {"other", "self-signed"},
       {{"self-signed", 0, "self-signed"}}, true, true},
      {"SelfSignedGatewayNotHeld", "self-signed", {"other"}, {{"other", 0, "other"}}, false,
       false},
  };
}

enum class Layout { Bundle, HashedFolder };

class TrustLookup : public ::testing::TestWithParam<std::tuple<Chain, Layout>> {};

TEST_P(TrustLookup, GatewayTrustedExactlyWhenAStoreCAIssuedItsChain) {
  const auto& [chain, layout] = GetParam();
  const std::string folder = certificates();
  testsupport::TestGateway gateway(
      testsupport::TlsFiles{folder + "/" + chain.served + ".pem", folder + "/server.key"});
  gateway.handle("GET", "/api.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testsupport::kPaidOrderAnswer, "application/json");
  });

  testsupport::ScratchDirectory store("trust-store");
  std::vector<std::string> env;
  if (layout == Layout::Bundle) {
    std::string bundle;
    for (const std::string& name : chain.bundle) bundle += certificate(name);
    env = {"SSL_CERT_FILE=" + store.write("bundle.pem", bundle), "SSL_CERT_DIR"};
  } else {
    for (const HashedFile& file : chain.folder) {
      std::string name = testsupport::subjectHashName(certificate(file.namedAfter));
      name.back() = static_cast<char>('0' + file.index);
      store.write("hashed/" + name, certificate(file.holds));
    }
    env = {"SSL_CERT_DIR=" + store.path() + "/hashed", "SSL_CERT_FILE"};
  }

  auto run = testsupport::runPlugin(testsupport::paidOrderQuery(gateway.url()), {.env = env});

  const bool trusted = layout == Layout::Bundle ? chain.trustedByBundle : chain.trustedByFolder;
  EXPECT_EQ(run.out, trusted ? kPaidOrderResponse : kTransportErrorResponse) << run.err;
  EXPECT_EQ(gateway.requests().size(), trusted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, TrustLookup,
    ::testing::Combine(::testing::ValuesIn(chains()),
                       ::testing::Values(Layout::Bundle, Layout::HashedFolder)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Layout::Bundle ? "InBundle" : "InHashedFolder");
    });

constexpr const char* kStrace = "/usr/bin/strace";

// The files of `folder` that a run of the executable opened, under strace.
size_t filesOpenedBelow(const std::string& input, const std::string& folder,
                        std::vector<std::string> env, std::string& out) {
  testsupport::ScratchDirectory scratch("trust-strace");
  const std::string log = scratch.path() + "/openat.log";
  auto run = testsupport::runPlugin(
      input, {.env = std::move(env),
              .binary = kStrace,
              .args = {"-f", "-qq", "-e", "trace=openat", "-o", log, testsupport::pluginBinary()}});
  out = run.out;
  std::ifstream lines(log);
  size_t opened = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"" + folder + "/") != std::string::npos) ++opened;
  }
  return opened;
}


bool haveStrace() { return std::system((std::string(kStrace) + " -V >/dev/null 2>&1").c_str()) == 0; }

// A folder of 150 hashed files, the gateway's CA among them under its hash, and a bundle beside it.
class StoreFilesOpened : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    for (int i = 0; i < 149; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%08x.0", 0x10000000u + static_cast<unsigned>(i));
      store_.write(std::string("hashed/") + name, certificate("other"));
    }
    store_.write("hashed/" + testsupport::subjectHashName(certificate("root")), certificate("root"));
    store_.write("bundle.pem", certificate("root"));
  }
  testsupport::ScratchDirectory store_{"trust-store"};
};

TEST_F(StoreFilesOpened, PlainHttpOpensNoFileOfTheStore) {
  testsupport::TestGateway gateway;
  gateway.handle("GET", "/api.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testsupport::kPaidOrderAnswer, "application/json");
  });
  std::string out;
  EXPECT_EQ(filesOpenedBelow(testsupport::paidOrderQuery(gateway.url()), store_.path(),
                             {"SSL_CERT_DIR=" + store_.path() + "/hashed",
                              "SSL_CERT_FILE=" + store_.path() + "/bundle.pem"},
                             out),
            0u);
  EXPECT_EQ(out, kPaidOrderResponse);
}

TEST_F(StoreFilesOpened, HttpsOpensOnlyTheIssuersOfAHashedFolder) {
  testsupport::TestGateway gateway(testsupport::TlsFiles{certificates() + "/via-inter-chain.pem",
                                                         certificates() + "/server.key"});
  gateway.handle("GET", "/api.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testsupport::kPaidOrderAnswer, "application/json");
  });
  std::string out;
  const size_t opened =
      filesOpenedBelow(testsupport::paidOrderQuery(gateway.url()), store_.path(),
                       {"SSL_CERT_DIR=" + store_.path() + "/hashed", "SSL_CERT_FILE"}, out);
  EXPECT_EQ(out, kPaidOrderResponse);
  EXPECT_GE(opened, 1u);
  EXPECT_LE(opened, 4u);
}

}  // namespace
