// The proxy of an exchange as the HTTP stack takes it from the environment: the variable that
// names it, its kind, and whether the stack can use it at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace platform {

// The proxy kinds the HTTP stack speaks. HTTP and HTTPS proxies, socks4a and socks5h resolve the
// gateway's host names themselves; socks4 and socks5 are handed an address the plug-in resolved.
enum class ProxyKind { Http, Https, Socks4, Socks4a, Socks5, Socks5h };

// An environment variable and its value.
struct EnvSetting {
  std::string name;
  std::string value;
};

// The variable that names the proxy for URLs of `scheme` ("http" or "https"): <scheme>_proxy in
// lower case, then in upper case (never HTTP_PROXY, which a CGI-style host may set from the
// Proxy header of a request it serves), then all_proxy and ALL_PROXY. An empty value counts as
// unset; nothing when none is set.
std::optional<EnvSetting> proxySettingFor(std::string_view scheme);

// no_proxy, else NO_PROXY, when set to anything but the empty text.
std::optional<EnvSetting> noProxySetting();

// Whether a no_proxy list names the host name `host` by curl's rule: "*", or an entry equal to
// the name or to a domain it is under, case and dots at either end ignored. Entries are separated
// by commas, with blanks around them; the list ends at anything else.
bool noProxyNames(std::string_view list, std::string_view host);

// The kind of proxy that `url` names, read as the HTTP stack reads a proxy (no scheme: http); or
// why the stack cannot use it: text it does not read as a URL, or a scheme it has no proxy for.
Expected<ProxyKind> proxyKind(std::string_view url);

// The user information (user name and password) of every proxy variable that holds any, as
// written: what an operator's report must never show.
std::vector<std::string> proxyCredentials();

}  // namespace platform
