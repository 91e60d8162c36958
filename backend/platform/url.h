// URL splitting on an RFC 3986 parser, for the plug-in's gateway and checkout checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace platform {

// What the host of an authority is, by the RFC 3986 grammar.
enum class HostKind { None, RegisteredName, IPv4, IPv6, IPvFuture };

// The parts of an absolute or relative URL reference, as written.
struct UrlParts {
  std::string scheme;      // lower case; empty when the text has none
  bool hasUserInfo = false;  // "@" ahead of the host, an empty user name included
  std::string host;        // as written, IPv6 with its brackets; empty for "http://:8080"
  std::string port;
  std::string path;
  std::string query;       // without "?"
  std::string fragment;    // without "#"
  bool hasQuery = false;     // "?" present, even with nothing after it
  bool hasFragment = false;  // "#" present, even with nothing after it
  HostKind hostKind = HostKind::None;
};

// Splits a URL reference. Refuses text the RFC 3986 grammar refuses (malformed percent
// escapes, control characters, unclosed IPv6 brackets and the like).
std::optional<UrlParts> splitURL(std::string_view text);

// True for a host that a browser or an HTTP client can be sent to: an IPv4 address, a
// bracketed IPv6 address, or a non-empty registered name whose percent escapes stand only for
// UTF-8 of non-ASCII characters (RFC 3986 allows escapes in a host for nothing else). Refused:
// no host, an empty one, IPvFuture, and escapes of ASCII or of bytes that are not UTF-8.
bool hasValidHost(const UrlParts& url);

// Like splitURL, but first percent-encodes raw spaces and bytes of 0x80 and above, which
// gateways leave unescaped in the paths and queries of the URLs they send. Control
// characters are still refused.
std::optional<UrlParts> splitLenientURL(std::string_view text);

// What a connection for a URL goes to, as the HTTP library reads the URL of a request or of a
// proxy: the scheme in lower case, the host (an IPv4 address in a legacy form such as
// "2130706433" written as dotted decimal, an IPv6 literal in brackets without its zone) and the
// port, the scheme's own when none is written (0 when the scheme has none).
struct UrlTarget {
  std::string scheme;
  std::string host;
  long port = 0;
};

// Reads `url` with the HTTP library's own parser, as it reads a request's or a proxy's URL (no
// scheme: http); or the library's reason why it cannot. The one host reader of the redirect,
// TLS-name and proxy rules, so that they see the host the library connects to.
Expected<UrlTarget> readUrlTarget(std::string_view url);

// The URL the HTTP library follows a redirect to: `location` read against `current` as the library
// reads it when it follows one; nothing when it cannot.
std::optional<std::string> followedUrl(const std::string& current, const std::string& location);

// A host as written, without the brackets of an IPv6 literal and, for an IPv6 address, without a
// zone after "%".
std::string_view bareHost(std::string_view host);

// The user information of a URL as written (user name and password): whatever stands between
// "://" (the start, when there is none) and the last "@". Empty when there is no "@".
std::string_view urlUserInfo(std::string_view url);

// `text` with the user information of every URL in it shown as "***": between each "://" and the
// last "@" before the next white space, quote or angle bracket. Generous on purpose: text that
// quotes a malformed URL (a password with "#" or "/" in it) is masked all the same.
std::string maskUrlUserInfo(std::string_view text);

}  // namespace platform
