// End-to-end case files: reading one, with its substitutions, and the patterns of expected texts.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// The gateway's reply to one route.
struct CaseReply {
  std::string method;
  std::string path;
  int status = 200;
  std::string body;
};

// The one request the gateway must receive.
struct CaseRequest {
  std::string requestLine;  // METHOD TARGET
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One run of the executable, as a case file describes it (format in tests/cases/README.md).
struct CaseFile {
  std::string envelope;
  std::vector<std::string> env;
  std::vector<CaseReply> replies;
  std::optional<CaseRequest> request;
  bool expectNoRequest = false;
  std::string response;
};

// Reads a case file, its substitutions expanded and "{{GATEWAY}}" replaced by `gatewayURL`.
// A fault (an unknown section or substitution, a malformed one, a missing fixture) is an error
// text that starts with "FILE:LINE: ".
std::expected<CaseFile, std::string> loadCaseFile(const std::filesystem::path& file,
                                                  std::string_view gatewayURL);

// True when the text matches the pattern, in which "{{*}}" stands for any run of characters.
bool matchesPattern(std::string_view pattern, std::string_view text);

}  // namespace testsupport
