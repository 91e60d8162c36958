// Runs every end-to-end case under tests/cases/ against the built executable and a real gateway
// on 127.0.0.1. Each case file holds the envelope, the gateway's replies, and what must be seen on
// the wire and in the response; adding a case is adding a file (format in tests/cases/README.md).
// The reader of case files is tested here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/case_file.h"
#include "support/process.h"
#include "support/test_gateway.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CaseFile;
using testsupport::loadCaseFile;
using testsupport::matchesPattern;

std::vector<fs::path> caseFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(PAYMENT_CASES_DIR)) {
    if (entry.path().extension() == ".case") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Cases : public ::testing::TestWithParam<fs::path> {};

TEST_P(Cases, Run) {
  testsupport::TestGateway gateway;
  auto loaded = loadCaseFile(GetParam(), gateway.url());
  ASSERT_TRUE(loaded) << loaded.error();
  const CaseFile& c = *loaded;
  for (const testsupport::CaseReply& r : c.replies) {
    gateway.handle(r.method, r.path, [r](const httplib::Request&, httplib::Response& res) {
      res.status = r.status;
      res.set_content(r.body, "application/json");
    });
  }
  testsupport::PluginRunOptions options;
  options.env = c.env;
  auto run = testsupport::runPlugin(c.envelope, options);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  // Exactly one line.
  ASSERT_FALSE(run.out.empty());
  ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  const std::string response = run.out.substr(0, run.out.size() - 1);
  EXPECT_TRUE(matchesPattern(c.response, response))
      << "expected: " << c.response << "\n  actual: " << response;

  auto received = gateway.requests();
  if (c.expectNoRequest) {
    EXPECT_TRUE(received.empty());
  }
  if (c.request) {
    ASSERT_EQ(received.size(), 1u);
    const auto& got = received.front();
    EXPECT_TRUE(matchesPattern(c.request->requestLine, got.method + " " + got.target))
        << got.method << " " << got.target;
    for (const auto& [name, value] : c.request->headers) {
      EXPECT_EQ(got.header(name), value) << name;
    }
    EXPECT_TRUE(matchesPattern(c.request->body, got.body))
        << "expected: " << c.request->body << "\n  actual: " << got.body;
  }
}

INSTANTIATE_TEST_SUITE_P(Executable, Cases, ::testing::ValuesIn(caseFiles()),
                         [](const auto& info) {
                           std::string name = info.param.stem().string();
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A case file written to a folder of the test's own.
class CaseFileText : public ::testing::Test {
 protected:
  static constexpr char kGateway[] = "http://127.0.0.1:8";

  fs::path write(const std::string& text) {
    const fs::path file = folder_ / "sample.case";
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  std::string loadFails(const std::string& text) {
    auto loaded = loadCaseFile(write(text), kGateway);
    EXPECT_FALSE(loaded) << text;
    return loaded ? "" : loaded.error();
  }

  fs::path folder_ = [] {
    fs::path folder = fs::path(::testing::TempDir()) /
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder);
    return folder;
  }();
};

TEST_F(CaseFileText, SubstitutionsGiveTheirBytes) {
  auto loaded =
      loadCaseFile(write("A comment line.\n"
                         "== envelope\n"
                         "{{hex EF BB bf}}{\"body\":\"{{base64 {\"a\":{\"b\":1}}}}\","
                         "\"key\":\"{{fixture ed25519_pkcs8.pem}}\",\n"
                         "\"url\":\"{{GATEWAY}}/x\",\"raw\":\"{{base64 {{hex 00 ff}}}}\"}\n"
                         "\n"
                         "== gateway POST /mapi.php 503\n"
                         "{{base64 a}} {{hex 0a}}\n"
                         "== expect response\n"
                         "{\"at\":\"{{*}}\",\"url\":\"{{GATEWAY}}\"}\n"),
                   kGateway);

  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->envelope,
            "\xEF\xBB\xBF{\"body\":\"eyJhIjp7ImIiOjF9fQ==\","
            "\"key\":\"-----BEGIN PRIVATE KEY-----\\n"
            "MC4CAQAwBQYDK2VwBCIEIKElpAkzUH/V95GPQK+7M2cAxfTt1pILVGqdm/BHG6Gl\\n"
            "-----END PRIVATE KEY-----\\n\",\n"
            "\"url\":\"http://127.0.0.1:8/x\",\"raw\":\"AP8=\"}");
  ASSERT_EQ(loaded->replies.size(), 1u);
  EXPECT_EQ(loaded->replies[0].method, "POST");
  EXPECT_EQ(loaded->replies[0].path, "/mapi.php");
  EXPECT_EQ(loaded->replies[0].status, 503);
  EXPECT_EQ(loaded->replies[0].body, "YQ== \n");
  EXPECT_EQ(loaded->response, "{\"at\":\"{{*}}\",\"url\":\"http://127.0.0.1:8\"}");
}

TEST_F(CaseFileText, FaultsNameTheFileAndLine) {
  struct Fault {
    const char* name;
    std::string text;
    std::string error;  // after "FILE:"
  };
  const std::string head = "Comment.\n== envelope\n{}\n";
  const std::string response = "== expect response\n{\"ok\":true}\n";
  const Fault faults[] = {
      {"unknown substitution", head + "== gateway GET / 200\n\n{{bse64 x}}\n" + response,
       "6: unknown substitution {{bse64"},
      {"unclosed", "== envelope\n{\"a\":\"{{base64 {\"b\":1}\"}\n" + response,
       "2: substitution without its closing \"}}\""},
      {"no argument", "== envelope\n{{hex}}\n" + response,
       "2: {{hex ...}} takes an argument after one space"},
      {"odd hex digits", "== envelope\n\n{{hex 0a f}}\n" + response,
       "3: {{hex}} takes pairs of hexadecimal digits, not \"f\""},
      {"hex digit with a sign", "== envelope\n{{hex +f}}\n" + response,
       "2: {{hex}} takes pairs of hexadecimal digits, not \"+f\""},
      {"no hex bytes", "== envelope\n{{hex  }}\n" + response, "2: {{hex}} without bytes"},
      {"missing fixture", "== envelope\n{\"k\":\n\"{{fixture nope.pem}}\"}\n" + response,
       "3: no fixture \"nope.pem\""},
      {"fixture outside the folder", "== envelope\n{{fixture ../CMakeLists.txt}}\n" + response,
       "2: {{fixture}} takes the name of a file in tests/fixtures, not \"../CMakeLists.txt\""},
      {"wildcard in the envelope", "== envelope\n{{*}}\n" + response,
       "2: {{*}} stands only in expected texts, outside other substitutions"},
      {"wildcard inside a substitution", head + "== expect response\n{{base64 {{*}}}}\n",
       "5: {{*}} stands only in expected texts, outside other substitutions"},
      {"unknown section", head + "== expect reply\nx\n" + response,
       "4: unknown or repeated section \"expect reply\""},
      {"second envelope", head + "== envelope\n{}\n" + response,
       "4: unknown or repeated section \"envelope\""},
      {"gateway without status", head + "== gateway GET /api.php\n{}\n" + response,
       "4: a gateway section is headed \"== gateway METHOD PATH STATUS\""},
      {"header without value", head + "== expect request\nGET /\nHost\n\n" + response,
       "4: a header line without \": \": Host"},
      {"no envelope", "Comment.\n" + response, " no \"== envelope\" section"},
      {"no response", head, " no \"== expect response\" section"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(loadFails(f.text), (folder_ / "sample.case").string() + ":" + f.error);
  }
}

TEST(CasePattern, WildcardMatchesAnyRunOfCharacters) {
  EXPECT_TRUE(matchesPattern("a{{*}}c", "abbc"));
  EXPECT_TRUE(matchesPattern("a{{*}}c", "ac"));
  EXPECT_TRUE(matchesPattern("{{*}}=&b={{*}}", "x==&b="));
  EXPECT_FALSE(matchesPattern("a{{*}}c", "abcd"));
  EXPECT_FALSE(matchesPattern("abc", "abd"));
}

}  // namespace
