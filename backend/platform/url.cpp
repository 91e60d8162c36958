// URL splitting on Boost.URL's RFC 3986 parser.
#include "url.h"

#include <boost/url/parse.hpp>

#include <cctype>
#include <exception>

namespace platform {

std::optional<UrlParts> splitURL(std::string_view text) {
  try {
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    // After an authority the path must be empty or begin with "/" (RFC 3986 path-abempty).
    // Boost.URL 1.81 lets "http://h:80x/" through as port 80 and path "x/", and
    // "http://a@b@c/" as host b and path "@c/".
    if (url.has_authority() && !url.encoded_path().empty() && url.encoded_path().front() != '/') {
      return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = url.scheme();
    for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    parts.hasAuthority = url.has_authority();
    parts.hasUserInfo = url.has_userinfo();
    parts.host = url.encoded_host();
    parts.port = url.port();
    parts.path = url.encoded_path();
    parts.query = url.encoded_query();
    parts.fragment = url.encoded_fragment();
    parts.hasQuery = url.has_query();
    parts.hasFragment = url.has_fragment();
    return parts;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<UrlParts> splitLenientURL(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte >= 0x80) {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    } else {
      escaped += c;  // control characters stay, for the parser to refuse
    }
  }
  return splitURL(escaped);
}

}  // namespace platform
