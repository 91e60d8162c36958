// Case files: sections, their substitutions, and the patterns of expected texts.
#include "support/case_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include "support/fixtures.h"
#include "support/openssl_reference.h"

namespace testsupport {
namespace {

// Reads a text file describing one test case into a CaseFile, and compares texts with patterns.
// loadCaseFile() first splits the file at its headers, then runs a fresh Expander over each
// section's text and files the result by the header. The first fault ends the loading and comes
// back as a message with file and line. Wildcards pass through expansion unchanged, only in
// sections headed "expect ", and get their meaning later in matchesPattern().
constexpr std::string_view kWildcard = "{{*}}";

using Expanded = std::expected<std::string, std::string>;

// Lets blank lines separate sections without becoming part of their text. It runs before
// expansion, so a text that must end in a line feed can end in {{hex 0a}}.
std::string trimTrailingNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The text as the inside of a JSON string: quote, backslash and control characters escaped.
std::string jsonStringText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast keeps the bytes of UTF-8 characters out of this branch: as signed chars they
        // would be negative and so below 0x20. The escape takes six characters and a terminator,
        // which fit the array.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Expands the substitutions of one section's text, which begins on line `firstLine` of `file`.
class Expander {
 public:
  // Only the file name is copied. The text and the gateway's URL are kept as views and must
  // outlive the Expander.
  Expander(std::string_view text, std::string_view file, int firstLine, std::string_view gatewayURL,
           bool patterns)
      : text_(text),
        file_(file),
        firstLine_(firstLine),
        gatewayURL_(gatewayURL),
        patterns_(patterns) {}

  // Good for one call: the position moves to the end of the text and is not set back.
  Expanded expand() { return until(std::nullopt); }

 private:
  // The text up to its end or, inside the substitution opened at `opening`, up to the "}}" that
  // closes it; braces that pair up there (as in a JSON object) are part of the text.
  Expanded until(std::optional<size_t> opening) {
    std::string out;
    int depth = 0;
    while (at_ < text_.size()) {
      std::string_view rest = text_.substr(at_);
      // What a substitution yields goes straight to the output and is not scanned again, so "{{"
      // inside a fixture's content stays as it is.
      if (rest.starts_with("{{")) {
        Expanded inner = substitution();
        if (!inner) return inner;
        out += *inner;
        continue;
      }
      // In {{base64 {"a":{"b":1}}}} the two opening braces raise the depth to 2, the first two
      // closing ones bring it back to 0, and only then does "}}" end the argument. Braces inside
      // JSON strings are counted as well, so they have to pair up too.
      if (opening && depth == 0 && rest.starts_with("}}")) {
        at_ += 2;
        return out;
      }
      if (opening && rest[0] == '{') ++depth;
      if (opening && rest[0] == '}' && depth > 0) --depth;
      out += rest[0];
      ++at_;
    }
    if (opening) return fault(*opening, "substitution without its closing \"}}\"");
    return out;
  }

  Expanded substitution() {
    const size_t start = at_;
    at_ += 2;
    const size_t nameEnd = std::min(text_.find_first_of(" }\n", at_), text_.size());
    // Cut to 20 characters so that a stray "{{" does not pull a long text into the error message.
    const std::string name(text_.substr(at_, std::min<size_t>(nameEnd - at_, 20)));
    at_ = nameEnd;
    const bool closed = text_.substr(at_).starts_with("}}");
    if (name == "GATEWAY" || name == "*") {
      if (!closed) return fault(start, "{{" + name + "}} takes no argument");
      at_ += 2;
      if (name == "GATEWAY") return std::string(gatewayURL_);
      // Nested in another substitution, the wildcard would be encoded or read as an argument and
      // could no longer match anything.
      if (!patterns_ || nesting_ > 0) {
        return fault(start, "{{*}} stands only in expected texts, outside other substitutions");
      }
      return std::string(kWildcard);
    }
    if (name != "base64" && name != "hex" && name != "fixture") {
      return fault(start, "unknown substitution {{" + name);
    }
    if (at_ == text_.size() || text_[at_] != ' ') {
      return fault(start, "{{" + name + " ...}} takes an argument after one space");
    }
    // Only one space separates name and argument; further ones belong to the argument.
    ++at_;
    ++nesting_;
    // The argument is expanded by the same rules, so substitutions nest: in {{base64 {{hex 00}}}}
    // the inner one uses up its own "}}" before the outer one looks for its end.
    Expanded argument = until(start);
    --nesting_;
    if (!argument) return argument;
    if (name == "base64") return base64Encode(*argument);
    if (name == "hex") return hexBytes(*argument, start);
    return fixture(*argument, start);
  }

  // Pairs of hexadecimal digits, blanks and line feeds between them ignored.
  Expanded hexBytes(std::string_view digits, size_t start) {
    std::string bytes;
    for (size_t i = 0; i < digits.size();) {
      if (digits[i] == ' ' || digits[i] == '\t' || digits[i] == '\n') {
        ++i;
        continue;
      }
      unsigned char byte = 0;
      const char* end = digits.data() + std::min(i + 2, digits.size());
      auto parsed = std::from_chars(digits.data() + i, end, byte, 16);
      // Both digits of a pair must have been read. "48 69" gives the two bytes of "Hi", while "4
      // 8" fails because parsing stops after one digit, as does a single digit at the end.
      if (parsed.ec != std::errc() || parsed.ptr != digits.data() + i + 2) {
        return fault(start, "{{hex}} takes pairs of hexadecimal digits, not \"" +
                                std::string(digits.substr(i)) + "\"");
      }
      bytes += static_cast<char>(byte);
      i += 2;
    }
    if (bytes.empty()) return fault(start, "{{hex}} without bytes");
    return bytes;
  }

  Expanded fixture(std::string_view name, size_t start) {
    const std::string quoted = "\"" + std::string(name) + "\"";
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != name.npos) {
      return fault(start, "{{fixture}} takes the name of a file in tests/fixtures, not " + quoted);
    }
    std::string content;
    try {
      content = readFixture(name);
    } catch (const std::exception&) {
      return fault(start, "no fixture " + quoted);
    }
    if (content.empty()) return fault(start, "empty fixture " + quoted);
    // The content is escaped to stand between the quotes of a JSON string. This also holds inside
    // {{base64 ...}}, where a line feed of the fixture is encoded as a backslash and an n.
    return jsonStringText(content);
  }

  std::unexpected<std::string> fault(size_t at, const std::string& message) const {
    const auto line = firstLine_ + std::count(text_.begin(), text_.begin() + at, '\n');
    return std::unexpected(file_ + ":" + std::to_string(line) + ": " + message);
  }

  std::string_view text_;
  std::string file_;
  int firstLine_;
  std::string_view gatewayURL_;
  bool patterns_;
  size_t at_ = 0;
  int nesting_ = 0;
};

struct Section {
  std::string header;
  int line = 0;  // of the header
  std::string text;
};

}  // namespace

std::expected<CaseFile, std::string> loadCaseFile(const std::filesystem::path& file,
                                                  std::string_view gatewayURL) {
  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(name + ": cannot be read");
  // Sections start with "== "; the lines before the first one are comments.
  std::vector<Section> sections;
  std::string line;
  // The file is read in binary, so a carriage return stays at the end of its line; a header ending
  // in one matches none of the fixed names below.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.starts_with("== ")) {
      sections.push_back({line.substr(3), number, ""});
    } else if (!sections.empty()) {
      sections.back().text += line + "\n";
    }
  }

  CaseFile c;
  bool hasEnvelope = false, hasResponse = false;
  for (const Section& s : sections) {
    auto fault = [&](const std::string& message) {
      return std::unexpected(name + ":" + std::to_string(s.line) + ": " + message);
    };
    const bool expected = s.header.starts_with("expect ");
    const std::string raw = trimTrailingNewlines(s.text);
    // The text begins on the line below its header, hence the 1 added for error messages.
    Expanded text = Expander(raw, name, s.line + 1, gatewayURL, expected).expand();
    if (!text) return std::unexpected(text.error());
    std::istringstream words(s.header);
    std::string kind;
    words >> kind;
    // The flag sends a second envelope down to the last branch, where it is reported as repeated.
    // Sections of the env and gateway kinds may occur several times and add up in file order.
    if (s.header == "envelope" && !hasEnvelope) {
      c.envelope = *text;
      hasEnvelope = true;
    } else if (s.header == "env") {
      std::istringstream lines(*text);
      while (std::getline(lines, line)) {
        if (!line.empty()) c.env.push_back(line);
      }
    } else if (kind == "gateway") {
      CaseReply reply;
      if (!(words >> reply.method >> reply.path >> reply.status)) {
        return fault("a gateway section is headed \"== gateway METHOD PATH STATUS\"");
      }
      reply.body = *text;
      c.replies.push_back(reply);
    } else if (s.header == "expect no request") {
      c.expectNoRequest = true;
    } else if (s.header == "expect request" && !c.request) {
      CaseRequest request;
      std::istringstream lines(*text);
      std::getline(lines, request.requestLine);
      // Laid out like an HTTP message: request line, headers, a blank line, then the body. Without
      // a blank line the headers run to the end and the body is empty.
      while (std::getline(lines, line) && !line.empty()) {
        const size_t colon = line.find(": ");
        if (colon == line.npos) return fault("a header line without \": \": " + line);
        request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      }
      // Takes all that is left as it stands, further blank lines included.
      request.body.assign(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>());
      c.request = request;
    } else if (s.header == "expect response" && !hasResponse) {
      c.response = *text;
      hasResponse = true;
    } else {
      return fault("unknown or repeated section \"" + s.header + "\"");
    }
  }
  if (!hasEnvelope) return std::unexpected(name + ": no \"== envelope\" section");
  if (!hasResponse) return std::unexpected(name + ": no \"== expect response\" section");
  return c;
}

bool matchesPattern(std::string_view pattern, std::string_view text) {
  const size_t star = pattern.find(kWildcard);
  if (star == std::string_view::npos) return pattern == text;
  // A text shorter than the part before the wildcard fails here, so `star` is within the text when
  // the loop starts.
  if (text.substr(0, star) != pattern.substr(0, star)) return false;
  std::string_view rest = pattern.substr(star + kWildcard.size());
  // Tries each length for the wildcard, from nothing up to the rest of the text, line feeds
  // included. For "a{{*}}c" and "abc" the rest "c" fails against "bc" and matches "c"; "abcd"
  // fails, since the pattern must cover the whole text. Each further wildcard nests another such
  // loop.
  for (size_t from = star; from <= text.size(); ++from) {
    if (matchesPattern(rest, text.substr(from))) return true;
  }
  return false;
}

}  // namespace testsupport
