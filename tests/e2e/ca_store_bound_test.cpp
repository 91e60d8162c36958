// End-to-end tests of the CA store's one bound (what the TLS library takes, 8,000,000 bytes) on
// the executable: a store past it, whether one bundle or hashed files, trusts nothing, so that
// an https gateway fails closed (a plain one still works), and --diagnose names the CA store as
// the failing step with the reason; a store at the bound works; a FIFO named as the store is
// not waited on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/paid_order.h"
#include "support/process.h"
#include "support/scratch_directory.h"
#include "support/test_gateway.h"
#include "support/tinyproxy.h"

namespace {

using ::testing::HasSubstr;
using testsupport::kPaidOrderResponse;
using testsupport::kTransportErrorResponse;

constexpr size_t kBound = 8'000'000;
constexpr const char* kOverBound =
    ": more than 8000000 bytes, the most the TLS library takes: nothing is trusted";



struct BoundCase {
  const char* name;
  bool https;
  // Lays the store out in the scratch folder; returns the SSL_CERT_FILE or SSL_CERT_DIR entry.
  std::function<std::string(const testsupport::ScratchDirectory&)> store;
  const char* response;
  // What --diagnose's report holds ("{store}" stands for the variable's value).
  std::vector<std::string> report;
};

std::vector<BoundCase> boundCases() {
  using Scratch = const testsupport::ScratchDirectory&;
  return {
      {"BundleAtTheBound", true,
       [](Scratch s) { return "SSL_CERT_FILE=" + s.write("bundle.pem", caBundleOfSize(kBound)); },
       kPaidOrderResponse, {"ok    CA store: SSL_CERT_FILE={store} (1 certificate)\n",
                            "\nall steps passed\n"}},
      {"BundleOneByteOver", true,
       [](Scratch s) { return "SSL_CERT_FILE=" + s.write("bundle.pem", caBundleOfSize(kBound + 1)); },
       kTransportErrorResponse,
       {std::string("FAIL  CA store: SSL_CERT_FILE={store}") + kOverBound + "\n",
        "\nthe exchange fails at: CA store\n"}},
      // Between the bound and 16 MiB: once "ok", then "cannot connect" with no reason.
      {"SparseBundleUnder16MiB", true,
       [](Scratch s) { return "SSL_CERT_FILE=" + s.writeSparse("bundle.pem", (16u << 20) - 1); },
       kTransportErrorResponse,
       {std::string("FAIL  CA store: SSL_CERT_FILE={store}") + kOverBound + "\n",
        "\nthe exchange fails at: CA store\n"}},
      {"SparseHashedFiles", true,
       [](Scratch s) {
         for (int i = 0; i < 20; ++i) {
           s.writeSparse("hashed/0000000" + std::to_string(i % 10) + "." + std::to_string(i),
                      16u << 20);
         }
         return "SSL_CERT_DIR=" + s.path() + "/hashed";
       },
       kTransportErrorResponse,
       {std::string("FAIL  CA store: SSL_CERT_DIR={store}") + kOverBound + "\n",
        "\nthe exchange fails at: CA store\n"}},
      {"FifoAsTheBundle", true,
       [](Scratch s) {
         const std::string path = s.path() + "/bundle.pem";
         ::mkfifo(path.c_str(), 0600);
         return "SSL_CERT_FILE=" + path;
       },
       kTransportErrorResponse,
       {"FAIL  CA store: no CA store found: looked in {store} ",
        "\nthe exchange fails at: CA store\n"}},
      // A plain gateway needs no store: the one past the bound is reported, and passes.
      {"PlainGatewayBesideAStoreOverTheBound", false,
       [](Scratch s) { return "SSL_CERT_FILE=" + s.writeSparse("bundle.pem", 16u << 20); },
       kPaidOrderResponse,
       {std::string("ok    CA store: SSL_CERT_FILE={store}") + kOverBound +
            "; an http gateway needs none\n",
        "\nall steps passed\n"}},
  };
}

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class CaStoreBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(CaStoreBound, FailsClosedAndSaysWhy) {
  const BoundCase& c = GetParam();
  auto gateway = c.https ? std::make_unique<testsupport::TestGateway>(testsupport::localhostTls())
                         : std::make_unique<testsupport::TestGateway>();
  gateway->handle("GET", "/api.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testsupport::kPaidOrderAnswer, "application/json");
  });
  testsupport::ScratchDirectory scratch("ca-bound");
  const std::string store = c.store(scratch);
  std::vector<std::string> env = testsupport::kProxyVariables;
  env.insert(env.end(), {"SSL_CERT_FILE", "SSL_CERT_DIR", store});
  const auto start = std::chrono::steady_clock::now();

  auto run = testsupport::runPlugin(testsupport::paidOrderQuery(gateway->url()), {.env = env});
  auto report = testsupport::runPlugin(testsupport::paidOrderQuery(gateway->url()),
                                       {.env = env, .args = {"--diagnose"}});

  // Nothing waits on the FIFO (what is not read past the bound, ca_store_test times).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(run.out, c.response) << run.err;
  EXPECT_EQ(run.exitStatus, 0);
  const std::string value = store.substr(store.find('=') + 1);
  for (std::string line : c.report) {
    if (const size_t at = line.find("{store}"); at != std::string::npos) line.replace(at, 7, value);
    EXPECT_THAT(report.out, HasSubstr(line)) << report.out;
  }
  EXPECT_EQ(report.exitStatus, std::string_view(c.response) == kPaidOrderResponse ? 0 : 1);
  // Trusting nothing, the plug-in sends nothing to an https gateway.
  for (const auto& request : gateway->requests()) {
    EXPECT_EQ(std::string_view(c.response), kPaidOrderResponse) << request.target;
  }
}

INSTANTIATE_TEST_SUITE_P(Executable, CaStoreBound, ::testing::ValuesIn(boundCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
