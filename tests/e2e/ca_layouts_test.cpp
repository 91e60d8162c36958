// End-to-end tests of where the executable finds the trusted certificate authorities: each
// distribution's layout, and the variables that name a store, with the gateway's CA placed only
// there. Each run sees an /etc (and a /var/lib) of the test's own, in a mount namespace of its
// own, so Debian's bundle of this machine is out of sight.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/openssl_reference.h"
#include "support/paid_order.h"
#include "support/process.h"
#include "support/scratch_directory.h"
#include "support/test_gateway.h"

namespace {

using testsupport::kPaidOrderResponse;
using testsupport::kTransportErrorResponse;

// The test CA, which signed the gateway's certificate, and a certificate of no use to it.
const std::string& gatewayCA() {
  static const std::string pem = readFixture("tls/ca.pem");
  return pem;
}
const std::string& unrelatedCertificate() {
  static const std::string pem = readFixture("rsa2048_cert.pem");
  return pem;
}

struct Layout {
  const char* name;
  // Files below the root the run sees ("/etc/..." or "/var/lib/..."), path to content; a
  // content starting with "->" makes a symbolic link to the rest.
  std::map<std::string, std::string> files;
  // Environment entries; "{scratch}" stands for a folder outside the run's /etc.
  std::vector<std::string> env;
  const char* expected;
};

std::vector<Layout> layouts() {
  const std::string& ca = gatewayCA();
  const std::string hashed = testsupport::subjectHashName(ca);
  return {
      {"Debian", {{"/etc/ssl/certs/ca-certificates.crt", ca}}, {}, kPaidOrderResponse},
      // RHEL's bundle is a link into the extracted trust store.
      {"RhelFamily",
       {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "# Test CA\n" + ca},
        {"/etc/pki/tls/certs/ca-bundle.crt",
         "->../../ca-trust/extracted/pem/tls-ca-bundle.pem"}},
       {},
       kPaidOrderResponse},
      {"RhelExtractedOnly", {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ca}}, {}, kPaidOrderResponse},
      {"OpenSuse",
       {{"/etc/ssl/ca-bundle.pem", ca}, {"/var/lib/ca-certificates/ca-bundle.pem", ca}},
       {},
       kPaidOrderResponse},
      {"OpenSuseVarLibOnly", {{"/var/lib/ca-certificates/ca-bundle.pem", ca}}, {}, kPaidOrderResponse},
      {"Alpine", {{"/etc/ssl/cert.pem", ca}}, {}, kPaidOrderResponse},
      {"HashedFolderOnly", {{"/etc/ssl/certs/" + hashed, ca}}, {}, kPaidOrderResponse},
      {"SslCertFile", {}, {"SSL_CERT_FILE={scratch}/store/bundle.pem"}, kPaidOrderResponse},
      {"SslCertDir", {}, {"SSL_CERT_DIR=/nonexistent:{scratch}/store/hashed"}, kPaidOrderResponse},
      // What the variables name replaces the distribution's store.
      {"SslCertFileWithoutTheCA",
       {{"/etc/ssl/certs/ca-certificates.crt", ca}},
       {"SSL_CERT_FILE={scratch}/store/unrelated.pem"},
       kTransportErrorResponse},
      // Fail closed: no store, or a store without the gateway's CA, trusts no gateway.
      {"NoStore", {}, {}, kTransportErrorResponse},
      {"StoreWithoutTheCA", {{"/etc/ssl/certs/ca-certificates.crt", unrelatedCertificate()}}, {},
       kTransportErrorResponse},
  };
}

// Writes `content` at `path`, or a symbolic link when it starts with "->".
void place(const testsupport::ScratchDirectory& root, const std::string& path,
           const std::string& content) {
  if (!content.starts_with("->")) {
    root.write(path, content);
    return;
  }
  const std::filesystem::path link = std::filesystem::path(root.path()) / path;
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(content.substr(2), link);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A script that runs the plug-in (or the wrapper that runs it) with the scratch folder's etc/ and
// var-lib/ mounted over /etc and /var/lib, in a mount namespace that ends with it, and with
// only the given SSL_CERT_* variables.
std::string writeRunner(const testsupport::ScratchDirectory& scratch,
                        const std::vector<std::string>& env) {
  std::string command = "exec unshare --mount --propagation private /bin/sh -ec "
                        "'mount --bind \"$1\" /etc; mount --bind \"$2\" /var/lib; shift 2; "
                        "exec \"$@\"' sh " +
                        quoted(scratch.path() + "/etc") + " " +
                        quoted(scratch.path() + "/var-lib") +
                        " env -u SSL_CERT_FILE -u SSL_CERT_DIR";
  for (const std::string& entry : env) command += " " + quoted(entry);
  command += " " + quoted(testsupport::pluginBinary());
  const std::string runner = scratch.write("run-plugin", "#!/bin/sh\n" + command + "\n");
  std::filesystem::permissions(runner, std::filesystem::perms::owner_all);
  return runner;
}

// Why this machine cannot give a run a mount namespace of its own, or empty when it can.
std::string mountNamespacesUnavailable() {
  const int status = std::system("unshare --mount --propagation private true 2>/dev/null");
  if (status == 0) return {};
  return "`unshare --mount` is not permitted here (it needs root, or user namespaces)";
}

class CaLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(CaLayouts, GatewayIsTrustedExactlyWhenItsCAIsWhereTheMachineKeepsIt) {
  if (std::string why = mountNamespacesUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const Layout& layout = GetParam();

  testsupport::TestGateway gateway(testsupport::localhostTls());
  gateway.handle("GET", "/api.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testsupport::kPaidOrderAnswer, "application/json");
  });

  testsupport::ScratchDirectory scratch("ca-layout");
  ASSERT_FALSE(scratch.path().empty());
  // What the run needs of /etc besides the store: the gateway's name, and the loader's cache for
  // a wrapper script that starts the plug-in under an emulator.
  scratch.write("etc/hosts", "127.0.0.1 localhost\n::1 localhost\n");
  scratch.write("etc/nsswitch.conf", "hosts: files dns\n");
  if (std::ifstream cache("/etc/ld.so.cache", std::ios::binary); cache) {
    scratch.write("etc/ld.so.cache", std::string(std::istreambuf_iterator<char>(cache), {}));
  }
  scratch.makeFolder("var-lib");
  scratch.write("store/bundle.pem", gatewayCA());
  scratch.write("store/unrelated.pem", unrelatedCertificate());
  scratch.write("store/hashed/" + testsupport::subjectHashName(gatewayCA()), gatewayCA());
  for (const auto& [path, content] : layout.files) {
    const std::string below = path.starts_with("/var/lib/")
                                  ? "var-lib/" + path.substr(std::string("/var/lib/").size())
                                  : path.substr(1);
    place(scratch, below, content);
  }
  std::vector<std::string> env;
  for (std::string entry : layout.env) {
    for (size_t at; (at = entry.find("{scratch}")) != std::string::npos;) {
      entry.replace(at, 9, scratch.path());
    }
    env.push_back(entry);
  }

  auto run = testsupport::runPlugin(testsupport::paidOrderQuery(gateway.url()),
                                    {.binary = writeRunner(scratch, env)});

  EXPECT_EQ(run.out, layout.expected) << run.err;
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(gateway.requests().size(), std::string_view(layout.expected) == kPaidOrderResponse ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Distributions, CaLayouts, ::testing::ValuesIn(layouts()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
