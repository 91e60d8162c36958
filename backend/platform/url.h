// URL splitting on an RFC 3986 parser, for the plug-in's gateway and checkout checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The parts of an absolute or relative URL reference, as written.
struct UrlParts {
  std::string scheme;      // lower case; empty when the text has none
  bool hasAuthority = false;
  bool hasUserInfo = false;  // "@" ahead of the host, an empty user name included
  std::string host;        // as written; empty for "http://:8080"
  std::string port;
  std::string path;
  std::string query;       // without "?"
  std::string fragment;    // without "#"
  bool hasQuery = false;     // "?" present, even with nothing after it
  bool hasFragment = false;  // "#" present, even with nothing after it
};

// Splits a URL reference. Refuses text the RFC 3986 grammar refuses (malformed percent
// escapes, control characters, unclosed IPv6 brackets and the like).
std::optional<UrlParts> splitURL(std::string_view text);

// Like splitURL, but first percent-encodes raw spaces and bytes of 0x80 and above, which
// gateways leave unescaped in the paths and queries of the URLs they send. Control
// characters are still refused.
std::optional<UrlParts> splitLenientURL(std::string_view text);

}  // namespace platform
