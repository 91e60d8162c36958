// URL splitting on Boost.URL's RFC 3986 parser.
#include "url.h"

#include <boost/url/parse.hpp>
#include <curl/curl.h>

#include <exception>
#include <memory>

#include "text.h"

namespace platform {
namespace {

HostKind hostKindOf(boost::urls::host_type type) {
  switch (type) {
    case boost::urls::host_type::name: return HostKind::RegisteredName;
    case boost::urls::host_type::ipv4: return HostKind::IPv4;
    case boost::urls::host_type::ipv6: return HostKind::IPv6;
    case boost::urls::host_type::ipvfuture: return HostKind::IPvFuture;
    case boost::urls::host_type::none: break;
  }
  return HostKind::None;
}

// A registered name as the parser let it through (unreserved and sub-delimiter characters and
// well-formed escapes), checked for escapes that stand for anything but UTF-8 of non-ASCII text.
bool isUtf8EscapedName(std::string_view name) {
  std::string decoded;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      decoded += name[i];
      continue;
    }
    if (i + 2 >= name.size()) return false;
    int high = hexDigitValue(name[i + 1]), low = hexDigitValue(name[i + 2]);
    if (high < 0 || low < 0 || high < 8) return false;  // an escaped ASCII byte
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  for (size_t i = 0; i < decoded.size();) {
    size_t n = decodeUtf8(decoded, i).length;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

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
    // RFC 3986 allows no "#" inside a fragment and no zone in an IPv6 literal ("%25eth0", which
    // RFC 6874 adds and no browser took up). Boost.URL 1.81 refuses both, 1.83 lets them through:
    // the plug-in reads a URL alike whichever Boost it is built with.
    if (url.encoded_fragment().contains('#') ||
        (url.host_type() == boost::urls::host_type::ipv6 && url.encoded_host().contains('%'))) {
      return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = asciiLower(url.scheme());
    parts.hasUserInfo = url.has_userinfo();
    parts.host = url.encoded_host();
    parts.hostKind = hostKindOf(url.host_type());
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

bool hasValidHost(const UrlParts& url) {
  switch (url.hostKind) {
    case HostKind::IPv4:
    case HostKind::IPv6: return true;
    case HostKind::RegisteredName: return !url.host.empty() && isUtf8EscapedName(url.host);
    case HostKind::IPvFuture:
    case HostKind::None: break;
  }
  return false;
}

std::optional<UrlParts> splitLenientURL(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte >= 0x80) {
      escaped += '%';
      appendHex(escaped, byte, 2, HexCase::Upper);
    } else {
      escaped += c;  // control characters stay, for the parser to refuse
    }
  }
  return splitURL(escaped);
}

std::string_view urlUserInfo(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  return url.substr(start, at - start);
}

std::string maskUrlUserInfo(std::string_view text) {
  constexpr std::string_view kSeparator = "://";
  constexpr std::string_view kMask = "***";
  std::string out;
  for (size_t from = 0;;) {
    const size_t scheme = text.find(kSeparator, from);
    if (scheme == std::string_view::npos) {
      out.append(text.substr(from));
      return out;
    }
    const size_t start = scheme + kSeparator.size();
    size_t end = start;
    while (end < text.size() && !isAsciiSpace(text[end]) &&
           std::string_view("'\"<>").find(text[end]) == std::string_view::npos) {
      ++end;
    }
    const size_t at = text.substr(start, end - start).rfind('@');
    out.append(text.substr(from, start - from));
    if (at != std::string_view::npos) {
      out.append(kMask);
      out.append(text.substr(start + at, end - start - at));
    } else {
      out.append(text.substr(start, end - start));
    }
    from = end;
  }
}

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> curlUrlPart(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

Expected<UrlTarget> readUrlTarget(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return std::unexpected("out of memory");
  const std::string text(url);
  const CURLUcode read = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                                      CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  if (read != CURLUE_OK) return std::unexpected(curl_url_strerror(read));
  auto scheme = curlUrlPart(parsed.get(), CURLUPART_SCHEME, 0);
  auto host = curlUrlPart(parsed.get(), CURLUPART_HOST, 0);
  if (!scheme || !host) return std::unexpected("the URL has no scheme or no host");
  UrlTarget target{.scheme = asciiLower(*scheme), .host = std::move(*host)};
  if (auto port = curlUrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    std::string_view digits = *port;
    if (digits.empty() || digits.size() > 5) return std::unexpected("the port cannot be read");
    const std::optional<int> number = readDigits(digits, digits.size());
    if (!number) return std::unexpected("the port cannot be read");
    target.port = *number;
  }
  return target;
}

std::optional<std::string> followedUrl(const std::string& current, const std::string& location) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, current.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  return curlUrlPart(parsed.get(), CURLUPART_URL, 0);
}

std::string_view bareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // A zone belongs to an IPv6 address alone; in a name, "%" starts a percent escape.
  if (host.find(':') != std::string_view::npos) host = host.substr(0, host.find('%'));
  return host;
}

}  // namespace platform
