// Tests of findCaStore: which store wins on each distribution's layout, and what the variables
// that name a store change, on a folder standing for the machine's root.
#include "platform/ca_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/scratch_directory.h"

namespace {

using ::testing::ElementsAre;

// Two different certificates, so that a count tells which files were read.
const std::string& caCertificate() {
  static const std::string pem = readFixture("tls/ca.pem");
  return pem;
}
const std::string& otherCertificate() {
  static const std::string pem = readFixture("tls/localhost.pem");
  return pem;
}

struct Layout {
  const char* name;
  // Files below the root: path to content.
  std::map<std::string, std::string> files;
  // The store expected: its origin below the root, and how many certificates it holds.
  std::string origin;
  size_t certificates;
};

std::vector<Layout> layouts() {
  const std::string ca = caCertificate();
  const std::string both = caCertificate() + otherCertificate();
  return {
      {"Debian", {{"/etc/ssl/certs/ca-certificates.crt", both}},
       "/etc/ssl/certs/ca-certificates.crt", 2},
      {"Fedora", {{"/etc/pki/tls/certs/ca-bundle.crt", ca}}, "/etc/pki/tls/certs/ca-bundle.crt", 1},
      {"Rhel", {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "# ACCVRAIZ1\n" + ca}},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", 1},
      {"Suse", {{"/etc/ssl/ca-bundle.pem", ca}}, "/etc/ssl/ca-bundle.pem", 1},
      {"SuseVarLib", {{"/var/lib/ca-certificates/ca-bundle.pem", ca}},
       "/var/lib/ca-certificates/ca-bundle.pem", 1},
      {"Alpine", {{"/etc/ssl/cert.pem", ca}}, "/etc/ssl/cert.pem", 1},
      // The order of the list decides, not the number of certificates.
      {"FirstBundleWins",
       {{"/etc/pki/tls/certs/ca-bundle.crt", ca}, {"/etc/ssl/cert.pem", both}},
       "/etc/pki/tls/certs/ca-bundle.crt", 1},
      // A bundle without a certificate (emptied, or text only) does not count.
      {"EmptyBundleSkipped",
       {{"/etc/ssl/certs/ca-certificates.crt", ""}, {"/etc/ssl/ca-bundle.pem", ca}},
       "/etc/ssl/ca-bundle.pem", 1},
      {"BundleWithoutCertificateSkipped",
       {{"/etc/ssl/certs/ca-certificates.crt", "# no certificates here\n"},
        {"/etc/ssl/cert.pem", ca}},
       "/etc/ssl/cert.pem", 1},
      // Hashed names only: the same certificates under other names and bundles beside them are
      // not trusted twice.
      {"HashedFolder",
       {{"/etc/ssl/certs/5ad8a5d6.0", ca}, {"/etc/ssl/certs/0a1b2c3d.1", otherCertificate()},
        {"/etc/ssl/certs/Test_CA.pem", ca}, {"/etc/ssl/certs/5ad8a5d6.r0", ca},
        {"/etc/ssl/certs/ABCDEF01.0", ca}},
       "/etc/ssl/certs", 2},
      {"SecondFolder", {{"/etc/pki/tls/certs/5ad8a5d6.0", ca}}, "/etc/pki/tls/certs", 1},
      // A bundle anywhere in the list comes before any folder.
      {"BundleBeforeFolder",
       {{"/etc/ssl/certs/5ad8a5d6.0", both}, {"/var/lib/ca-certificates/ca-bundle.pem", ca}},
       "/var/lib/ca-certificates/ca-bundle.pem", 1},
      {"Nothing", {}, "", 0},
      {"OnlyNonHashedFiles", {{"/etc/ssl/certs/Test_CA.pem", ca}}, "", 0},
  };
}

class Layouts : public ::testing::TestWithParam<Layout> {};

TEST_P(Layouts, FindTheDistributionsStore) {
  const Layout& layout = GetParam();
  testsupport::ScratchDirectory root("ca-store");
  for (const auto& [path, content] : layout.files) root.write(path.substr(1), content);

  platform::CaStore store = platform::findCaStore(
      {.env = [](const char*) -> const char* { return nullptr; }, .root = root.path()});

  EXPECT_EQ(store.certificates, layout.certificates);
  EXPECT_EQ(store.origin, layout.origin.empty() ? "" : root.path() + layout.origin);
  if (layout.certificates == 0) {
    EXPECT_EQ(store.pem, "");
  } else {
    EXPECT_THAT(store.pem, ::testing::HasSubstr(caCertificate()));
  }
}

INSTANTIATE_TEST_SUITE_P(CaStore, Layouts, ::testing::ValuesIn(layouts()),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing found, every place was looked at, in order: what an operator is told to check.
TEST(CaStore, NothingFoundListsEveryPlaceInOrder) {
  testsupport::ScratchDirectory root("ca-store");
  platform::CaStore store = platform::findCaStore(
      {.env = [](const char*) -> const char* { return nullptr; }, .root = root.path()});
  std::vector<std::string> expected;
  for (auto path : platform::kCaBundles) expected.push_back(root.path() + std::string(path));
  for (auto path : platform::kCaFolders) expected.push_back(root.path() + std::string(path));
  EXPECT_EQ(store.looked, expected);
  EXPECT_EQ(store.certificates, 0u);
}

// A bundle that is a folder, or not readable as a file, is passed over.
TEST(CaStore, BundlePathThatIsAFolderIsPassedOver) {
  testsupport::ScratchDirectory root("ca-store");
  root.makeFolder("etc/ssl/certs/ca-certificates.crt");
  root.write("etc/pki/tls/certs/ca-bundle.crt", caCertificate());
  platform::CaStore store = platform::findCaStore(
      {.env = [](const char*) -> const char* { return nullptr; }, .root = root.path()});
  EXPECT_EQ(store.origin, root.path() + "/etc/pki/tls/certs/ca-bundle.crt");
}

// SSL_CERT_FILE and SSL_CERT_DIR, as clients built on OpenSSL read them: what they name and
// nothing else, even when that holds no certificate and the distribution's bundle is there.
struct Named {
  const char* name;
  // The variables' values; "{root}" stands for the scratch folder.
  const char* certFile;
  const char* certDir;
  std::string origin;
  size_t certificates;
};

class NamedStores : public ::testing::TestWithParam<Named> {};

TEST_P(NamedStores, TakeWhatTheVariablesName) {
  const Named& named = GetParam();
  testsupport::ScratchDirectory root("ca-store");
  root.write("etc/ssl/certs/ca-certificates.crt", caCertificate() + otherCertificate());
  root.write("custom/bundle.pem", caCertificate());
  root.write("custom/empty.pem", "");
  root.write("hashed-a/5ad8a5d6.0", caCertificate());
  root.write("hashed-a/not-hashed.pem", otherCertificate());
  root.write("hashed-b/0a1b2c3d.0", otherCertificate());
  auto expand = [&root](const char* text) -> std::string {
    if (text == nullptr) return {};
    std::string out = text;
    for (size_t at; (at = out.find("{root}")) != std::string::npos;) out.replace(at, 6, root.path());
    return out;
  };
  const std::string certFile = expand(named.certFile), certDir = expand(named.certDir);
  std::map<std::string, std::string> env;
  if (named.certFile) env["SSL_CERT_FILE"] = certFile;
  if (named.certDir) env["SSL_CERT_DIR"] = certDir;

  platform::CaStore store = platform::findCaStore(
      {.env = [&env](const char* name) -> const char* {
         auto it = env.find(name);
         return it == env.end() ? nullptr : it->second.c_str();
       },
       .root = root.path()});

  EXPECT_EQ(store.certificates, named.certificates);
  EXPECT_EQ(store.origin, expand(named.origin.c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    CaStore, NamedStores,
    ::testing::Values(
        Named{"CertFile", "{root}/custom/bundle.pem", nullptr,
              "SSL_CERT_FILE={root}/custom/bundle.pem", 1},
        Named{"CertFileWithoutCertificateTrustsNothing", "{root}/custom/empty.pem", nullptr, "", 0},
        Named{"CertFileMissingTrustsNothing", "{root}/custom/missing.pem", nullptr, "", 0},
        Named{"CertDirReadsHashedNamesOnly", nullptr, "{root}/hashed-a",
              "SSL_CERT_DIR={root}/hashed-a", 1},
        Named{"CertDirFoldersSeparatedByColons", nullptr, "{root}/hashed-a::{root}/hashed-b:",
              "SSL_CERT_DIR={root}/hashed-a::{root}/hashed-b:", 2},
        Named{"Both", "{root}/custom/bundle.pem", "{root}/hashed-b",
              "SSL_CERT_FILE={root}/custom/bundle.pem SSL_CERT_DIR={root}/hashed-b", 2},
        // Set but empty counts as not set (a variable cleared for one command).
        Named{"EmptyValuesAreNotSet", "", "", "{root}/etc/ssl/certs/ca-certificates.crt", 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
