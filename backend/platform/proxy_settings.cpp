// Proxy settings read as libcurl reads them: the same variables in the same order, and proxy
// URLs through curl's own URL parser with the options it uses for them.
#include "platform/proxy_settings.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <memory>

#include "platform/text.h"
#include "platform/url.h"

namespace platform {
namespace {

constexpr const char* kEveryProxyVariable[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                               "all_proxy",  "ALL_PROXY"};

// A variable of the process's environment as curl reads it: nothing when unset or empty. On
// Windows from the process's environment block itself, as curl does there, which
// forgetUpperCaseHttpProxy (http_client.cpp) changes and the C library's copy may not show.
std::optional<EnvSetting> setting(const std::string& name) {
#ifdef _WIN32
  std::string value(256, '\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableA(name.c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
    if (length == 0 || length > 32768) return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      return EnvSetting{name, std::move(value)};
    }
    value.resize(length);
  }
#else
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return EnvSetting{name, value};
#endif
}

struct NamedKind {
  std::string_view scheme;
  ProxyKind kind;
};

// The schemes curl takes for a proxy; "socks" is its other name for socks4.
constexpr NamedKind kProxySchemes[] = {
    {"http", ProxyKind::Http},       {"https", ProxyKind::Https},
    {"socks4", ProxyKind::Socks4},   {"socks", ProxyKind::Socks4},
    {"socks4a", ProxyKind::Socks4a}, {"socks5", ProxyKind::Socks5},
    {"socks5h", ProxyKind::Socks5h},
};

}  // namespace

std::optional<EnvSetting> proxySettingFor(std::string_view scheme) {
  const std::string lower(scheme);
  std::vector<std::string> names = {lower + "_proxy"};
  if (lower != "http") names.push_back(asciiUpper(lower) + "_PROXY");
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  for (const std::string& name : names) {
    if (auto found = setting(name)) return found;
  }
  return std::nullopt;
}

std::optional<EnvSetting> noProxySetting() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (auto found = setting(name)) return found;
  }
  return std::nullopt;
}

Expected<ProxyKind> proxyKind(std::string_view url) {
  auto target = readUrlTarget(url);
  if (!target) return std::unexpected(target.error());
  for (const NamedKind& known : kProxySchemes) {
    if (known.scheme == target->scheme) return known.kind;
  }
  return std::unexpected(target->scheme +
                         " is not a proxy scheme (http, https, socks4, socks4a, socks5, socks5h)");
}

bool noProxyNames(std::string_view list, std::string_view host) {
  if (list == "*") return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  auto passBlanks = [&list] {
    while (!list.empty() && (list.front() == ' ' || list.front() == '\t')) list.remove_prefix(1);
  };
  while (!list.empty()) {
    passBlanks();
    std::string_view entry = list.substr(0, list.find_first_of(" \t,"));
    list.remove_prefix(entry.size());
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (!entry.empty()) {
      if (entry.size() == host.size() && equalsIgnoringAsciiCase(entry, host)) return true;
      if (entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
          equalsIgnoringAsciiCase(host.substr(host.size() - entry.size()), entry)) {
        return true;
      }
    }
    passBlanks();
    if (list.empty() || list.front() != ',') break;
    while (!list.empty() && list.front() == ',') list.remove_prefix(1);
  }
  return false;
}

std::vector<std::string> proxyCredentials() {
  std::vector<std::string> credentials;
  for (const char* name : kEveryProxyVariable) {
    if (auto found = setting(name)) {
      std::string_view userInfo = urlUserInfo(found->value);
      if (!userInfo.empty()) credentials.emplace_back(userInfo);
    }
  }
  return credentials;
}

}  // namespace platform
