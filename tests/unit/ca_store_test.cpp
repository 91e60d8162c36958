// Tests of findCaStore: which store wins on each distribution's layout, and what the variables
// that name a store change, on a folder standing for the machine's root.
#include "platform/ca_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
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

// The store's one bound, kMaxCaStoreBytes, what the TLS library takes: for a bundle, for the
// hashed files of folders and for both together. A store past it trusts nothing and says so,
// without reading what it need not read; a file that is not a regular file once opened (a FIFO,
// a device) is not read and does not block.

constexpr size_t kBound = platform::kMaxCaStoreBytes;



std::string fifo(const testsupport::ScratchDirectory& root, const std::string& relative) {
  const std::string path = root.path() + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  return path;
}

struct BoundCase {
  const char* name;
  // Lays the files out below the root; returns the environment ("{root}" not needed: paths are
  // made whole here). SSL_CERT_FILE and SSL_CERT_DIR unset mean the built-in search.
  std::function<std::map<std::string, std::string>(const testsupport::ScratchDirectory&)> lay;
  size_t certificates;
  bool overBound;
  // The origin below the root (or the variables with the root expanded), empty for none.
  std::string origin;
};

std::vector<BoundCase> boundCases() {
  using Env = std::map<std::string, std::string>;
  using Root = const testsupport::ScratchDirectory&;
  const std::string hashed = "/etc/ssl/certs/5ad8a5d6.";
  return {
      {"BundleAtTheBound",
       [](Root root) {
         return Env{{"SSL_CERT_FILE", root.write("bundle.pem", caBundleOfSize(kBound))}};
       },
       1, false, "SSL_CERT_FILE={root}/bundle.pem"},
      {"BundleOneByteOver",
       [](Root root) {
         return Env{{"SSL_CERT_FILE", root.write("bundle.pem", caBundleOfSize(kBound + 1))}};
       },
       0, true, "SSL_CERT_FILE={root}/bundle.pem"},
      // Between the bound and 16 MiB: once found, then refused by the library at every exchange.
      {"SparseBundleUnder16MiB",
       [](Root root) {
         return Env{{"SSL_CERT_FILE", root.writeSparse("bundle.pem", (16u << 20) - 1)}};
       },
       0, true, "SSL_CERT_FILE={root}/bundle.pem"},
      // The distribution's first bundle past the bound ends the search: the next is not tried.
      {"HugeSparseDistributionBundle",
       [](Root root) {
         root.writeSparse("etc/ssl/certs/ca-certificates.crt", uintmax_t{1} << 40);
         root.write("etc/ssl/cert.pem", caCertificate());
         return Env{};
       },
       0, true, "/etc/ssl/certs/ca-certificates.crt"},
      // Hashed files: every one within the bound, all of them together past it.
      {"HashedFilesAtTheBound",
       [hashed](Root root) {
         root.write(hashed.substr(1) + "0", caBundleOfSize(kBound / 2));
         root.write(hashed.substr(1) + "1", caBundleOfSize(kBound / 2));
         return Env{};
       },
       2, false, "/etc/ssl/certs"},
      {"HashedFilesOneByteOver",
       [hashed](Root root) {
         root.write(hashed.substr(1) + "0", caBundleOfSize(kBound / 2));
         root.write(hashed.substr(1) + "1", caBundleOfSize(kBound / 2 + 1));
         return Env{};
       },
       0, true, "/etc/ssl/certs"},
      // Twenty sparse hashed files of 16 MiB each: not one of them is read.
      {"SparseHashedFiles",
       [](Root root) {
         for (int i = 0; i < 20; ++i) {
           root.writeSparse("hashed/0000000" + std::to_string(i % 10) + "." + std::to_string(i),
                      16u << 20);
         }
         return Env{{"SSL_CERT_DIR", root.path() + "/hashed"}};
       },
       0, true, "SSL_CERT_DIR={root}/hashed"},
      // The bundle and the folders count together.
      {"BundleAndFolderTogetherOver",
       [](Root root) {
         root.write("hashed/5ad8a5d6.0", caBundleOfSize(kBound / 2));
         return Env{{"SSL_CERT_FILE", root.write("bundle.pem", caBundleOfSize(kBound / 2 + 1))},
                    {"SSL_CERT_DIR", root.path() + "/hashed"}};
       },
       0, true, "SSL_CERT_FILE={root}/bundle.pem SSL_CERT_DIR={root}/hashed"},
      // Not regular files once opened: passed over at once, never waited on or read.
      {"FifoAsCertFile",
       [](Root root) { return Env{{"SSL_CERT_FILE", fifo(root, "bundle.pem")}}; }, 0, false,
       ""},
      {"FifoAmongHashedFiles",
       [](Root root) {
         fifo(root, "hashed/00000000.0");
         root.write("hashed/5ad8a5d6.0", caCertificate());
         return Env{{"SSL_CERT_DIR", root.path() + "/hashed"}};
       },
       1, false, "SSL_CERT_DIR={root}/hashed"},
      {"FifoAsDistributionBundle",
       [](Root root) {
         fifo(root, "etc/ssl/certs/ca-certificates.crt");
         root.write("etc/ssl/cert.pem", caCertificate());
         return Env{};
       },
       1, false, "/etc/ssl/cert.pem"},
      {"DeviceAsCertFile", [](Root) { return Env{{"SSL_CERT_FILE", "/dev/zero"}}; }, 0, false, ""},
  };
}

class StoreBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(StoreBound, HoldsForTheWholeStore) {
  const BoundCase& c = GetParam();
  testsupport::ScratchDirectory root("ca-store");
  const std::map<std::string, std::string> env = c.lay(root);
  platform::CaStoreSearch search{
      .env = [&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      .root = root.path()};

  // On a thread of its own, so that a search that blocks fails the test rather than hangs it.
  const auto start = std::chrono::steady_clock::now();
  auto searching =
      std::async(std::launch::async, [&search] { return platform::findCaStore(search); });
  if (searching.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    for (const auto& [name, value] : env) {  // a writer for any FIFO, so that the thread ends
      const int fd = ::open(value.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    FAIL() << "the search blocked";
  }
  const platform::CaStore store = searching.get();
  const auto took = std::chrono::steady_clock::now() - start;

  std::string origin = c.origin;
  for (size_t at; (at = origin.find("{root}")) != std::string::npos;) {
    origin.replace(at, 6, root.path());
  }
  if (!origin.empty() && origin.front() == '/') origin = root.path() + origin;
  EXPECT_EQ(store.certificates, c.certificates);
  EXPECT_EQ(store.origin, origin);
  EXPECT_LE(store.pem.size(), kBound);
  if (c.overBound) {
    EXPECT_EQ(store.pem, "");
    EXPECT_EQ(store.problem, "more than 8000000 bytes, the most the TLS library takes: nothing "
                             "is trusted");
  } else {
    EXPECT_EQ(store.problem, "");
  }
  if (c.certificates > 0) {
    EXPECT_THAT(store.pem, ::testing::HasSubstr(caCertificate()));
  }
  // What is past the bound is not read: 320 MiB of sparse files, or 1 TiB, would take seconds.
  EXPECT_LT(took, std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(CaStore, StoreBound, ::testing::ValuesIn(boundCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A bundle exactly at the bound is the whole store, byte for byte: nothing is added to it.
TEST(CaStore, ABundleAtTheBoundIsTakenAsItIs) {
  testsupport::ScratchDirectory root("ca-store");
  const std::string bundle = caBundleOfSize(kBound);
  const std::string path = root.write("bundle.pem", bundle);
  platform::CaStore store = platform::findCaStore(
      {.env = [&path](const char* name) -> const char* {
         return std::string_view(name) == "SSL_CERT_FILE" ? path.c_str() : nullptr;
       }});
  EXPECT_EQ(store.pem.size(), kBound);
  EXPECT_TRUE(store.pem == bundle);
}

}  // namespace

namespace {

// Finding the distribution's folder of hashed certificates reads no more of it than it takes to
// see a certificate: the first hashed file of 150, past the six bundles tried before it; the
// whole store is then read only for a report.
TEST(CaStore, LocatingAHashedFolderOpensOneOfItsFiles) {
  testsupport::ScratchDirectory root("ca-store");
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.0", static_cast<unsigned>(i));
    root.write(std::string("etc/ssl/certs/") + name, caCertificate());
  }
  const platform::CaStoreSearch search{.env = [](const char*) -> const char* { return nullptr; },
                                       .root = root.path()};
  const platform::CaLocation location = platform::locateCaStore(search);
  EXPECT_EQ(location.origin, root.path() + "/etc/ssl/certs");
  ASSERT_EQ(location.folders.size(), 1u);
  EXPECT_EQ(location.folders[0].names.size(), 150u);
  EXPECT_EQ(location.filesOpened, std::size(platform::kCaBundles) + 1);
  EXPECT_EQ(platform::findCaStore(search).certificates, 150u);
}

}  // namespace
