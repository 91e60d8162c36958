// Runs every end-to-end case under tests/cases/ against the built executable and a real gateway
// on 127.0.0.1. Each case file holds the envelope, the gateway's replies, and what must be seen on
// the wire and in the response; adding a case is adding a file (format in tests/cases/README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/process.h"
#include "support/test_gateway.h"

namespace {

namespace fs = std::filesystem;

struct GatewayReply {
  std::string method;
  std::string path;
  int status = 200;
  std::string body;
};

struct ExpectedRequest {
  std::string requestLine;  // METHOD TARGET
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Case {
  std::string name;
  std::string envelope;
  std::vector<std::string> env;
  std::vector<GatewayReply> replies;
  std::optional<ExpectedRequest> request;
  bool expectNoRequest = false;
  std::string response;
};

std::string trimTrailingNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Sections start with "== "; lines before the first section and lines starting with "#" directly
// after a section header are comments.
Case loadCase(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  Case c;
  c.name = file.stem().string();
  std::string header, body;
  auto flush = [&] {
    std::string line;
    std::string text = trimTrailingNewlines(body);
    std::istringstream words(header);
    std::string kind;
    words >> kind;
    if (kind == "envelope") {
      c.envelope = text;
    } else if (kind == "env") {
      std::istringstream lines(text);
      while (std::getline(lines, line)) {
        if (!line.empty()) c.env.push_back(line);
      }
    } else if (kind == "gateway") {
      GatewayReply r;
      words >> r.method >> r.path >> r.status;
      r.body = text;
      c.replies.push_back(r);
    } else if (header == "expect no request") {
      c.expectNoRequest = true;
    } else if (header == "expect request") {
      ExpectedRequest r;
      std::istringstream lines(text);
      std::getline(lines, r.requestLine);
      while (std::getline(lines, line) && !line.empty()) {
        auto colon = line.find(": ");
        r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      }
      std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
      r.body = trimTrailingNewlines(rest);
      c.request = r;
    } else if (header == "expect response") {
      c.response = text;
    } else if (!header.empty()) {
      ADD_FAILURE() << file << ": unknown section " << header;
    }
    body.clear();
  };
  std::istringstream lines(all.str());
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    if (line.rfind("== ", 0) == 0) {
      if (inSection) flush();
      header = line.substr(3);
      inSection = true;
    } else if (inSection) {
      body += line + "\n";
    }
  }
  if (inSection) flush();
  return c;
}

// Matches text against a pattern in which "{{*}}" stands for any run of characters.
bool matches(std::string_view pattern, std::string_view text) {
  auto star = pattern.find("{{*}}");
  if (star == std::string_view::npos) return pattern == text;
  if (text.substr(0, star) != pattern.substr(0, star)) return false;
  std::string_view rest = pattern.substr(star + 5);
  for (size_t from = star; from <= text.size(); ++from) {
    if (matches(rest, text.substr(from))) return true;
  }
  return false;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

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
  Case c = loadCase(GetParam());
  testsupport::TestGateway gateway;
  for (const GatewayReply& r : c.replies) {
    gateway.handle(r.method, r.path, [r](const httplib::Request&, httplib::Response& res) {
      res.status = r.status;
      res.set_content(r.body, "application/json");
    });
  }
  testsupport::PluginRunOptions options;
  options.env = c.env;
  auto run = testsupport::runPlugin(replaceAll(c.envelope, "{{GATEWAY}}", gateway.url()), options);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  std::string response = replaceAll(c.response, "{{GATEWAY}}", gateway.url());
  EXPECT_TRUE(matches(response, trimTrailingNewlines(run.out)))
      << "expected: " << response << "\n  actual: " << run.out;

  auto received = gateway.requests();
  if (c.expectNoRequest) {
    EXPECT_TRUE(received.empty());
  }
  if (c.request) {
    ASSERT_EQ(received.size(), 1u);
    const auto& got = received.front();
    EXPECT_TRUE(matches(c.request->requestLine, got.method + " " + got.target))
        << got.method << " " << got.target;
    for (const auto& [name, value] : c.request->headers) {
      EXPECT_EQ(got.header(name), value) << name;
    }
    EXPECT_TRUE(matches(c.request->body, got.body)) << "expected: " << c.request->body
                                                    << "\n  actual: " << got.body;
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

}  // namespace
