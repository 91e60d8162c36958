// Tests of the proxy rules: which variable names the proxy for a scheme, what kind of proxy a URL
// names as the HTTP library reads it, and which credentials a report must hide.
#include "platform/proxy_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Each test starts with no proxy variable and leaves none behind.
class ProxyEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : kVariables) ::unsetenv(name);
  }
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }
};

struct SettingCase {
  std::vector<std::pair<const char*, const char*>> set;
  const char* scheme;
  const char* expected;  // the variable chosen, or nullptr for none
};

TEST_F(ProxyEnvironment, TheVariableForASchemeFollowsTheLibrarysOrder) {
  const std::vector<SettingCase> cases = {
      {{}, "https", nullptr},
      {{{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:1"}}, "https", "https_proxy"},
      {{{"HTTPS_PROXY", "http://b:1"}, {"all_proxy", "http://c:1"}}, "https", "HTTPS_PROXY"},
      {{{"all_proxy", "http://c:1"}, {"ALL_PROXY", "http://d:1"}}, "https", "all_proxy"},
      {{{"ALL_PROXY", "http://d:1"}}, "http", "ALL_PROXY"},
      // HTTP_PROXY may come from a request's Proxy header: never taken.
      {{{"HTTP_PROXY", "http://evil:1"}}, "http", nullptr},
      {{{"HTTP_PROXY", "http://evil:1"}, {"all_proxy", "http://c:1"}}, "http", "all_proxy"},
      // An empty value counts as unset.
      {{{"https_proxy", ""}, {"all_proxy", "http://c:1"}}, "https", "all_proxy"},
      {{{"https_proxy", "http://a:1"}}, "http", nullptr},
  };
  for (const auto& c : cases) {
    clear();
    std::string trace = c.scheme;
    for (const auto& [name, value] : c.set) {
      set(name, value);
      trace += std::string(" ") + name + "=" + value;
    }
    SCOPED_TRACE(trace);
    auto found = proxySettingFor(c.scheme);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->name, c.expected);
      EXPECT_EQ(found->value, std::getenv(c.expected));
    }
  }
}

TEST_F(ProxyEnvironment, NoProxyIsTheLowerCaseOneFirst) {
  EXPECT_FALSE(noProxySetting().has_value());
  set("NO_PROXY", "b.example");
  EXPECT_EQ(noProxySetting()->name, "NO_PROXY");
  set("no_proxy", "a.example");
  EXPECT_EQ(noProxySetting()->value, "a.example");
}

TEST_F(ProxyEnvironment, CredentialsOfEveryProxyVariableAreCollected) {
  set("http_proxy", "http://alice:p ss@127.0.0.1:3128");
  set("https_proxy", "http://127.0.0.1:3128");
  set("ALL_PROXY", "socks5://bob:pw#1@[::1]:1080");
  set("no_proxy", "carol:x@example");  // not a proxy
  EXPECT_THAT(proxyCredentials(), ElementsAre("alice:p ss", "bob:pw#1"));
}

struct NoProxyCase {
  const char* list;
  const char* host;
  bool names;
};

TEST(NoProxyTest, NamesHostsAndTheirDomainsAsTheHttpLibraryDoes) {
  const std::vector<NoProxyCase> cases = {
      {"*", "pay.example.com", true},
      {"pay.example.com", "pay.example.com", true},
      {"PAY.Example.com.", "pay.example.com.", true},
      {"example.com", "pay.example.com", true},
      {".example.com", "pay.example.com", true},
      {"example.com", "payexample.com", false},
      {"pay.example.com", "example.com", false},
      {"a.test, b.test ,pay.example.com", "pay.example.com", true},
      {"a.test;pay.example.com", "pay.example.com", false},  // the list ends at anything else
      {"", "pay.example.com", false},
      {"*.example.com", "pay.example.com", false},  // no wildcards but the lone "*"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(noProxyNames(c.list, c.host), c.names);
  }
}

struct KindCase {
  const char* url;
  std::optional<ProxyKind> kind;
  const char* why;  // part of the reason when the library cannot use it
};

TEST(ProxyKindTest, IsReadAsTheHttpLibraryReadsAProxy) {
  const std::vector<KindCase> cases = {
      {"http://127.0.0.1:3128", ProxyKind::Http, ""},
      {"127.0.0.1:3128", ProxyKind::Http, ""},  // no scheme: http
      {"HTTPS://proxy.example:443", ProxyKind::Https, ""},
      {"socks://proxy:1080", ProxyKind::Socks4, ""},
      {"socks4://proxy:1080", ProxyKind::Socks4, ""},
      {"socks4a://proxy:1080", ProxyKind::Socks4a, ""},
      {"socks5://u:p@proxy:1080", ProxyKind::Socks5, ""},
      {"socks5h://[::1]:1080", ProxyKind::Socks5h, ""},
      {"http://alice:p#ss@127.0.0.1:3128", std::nullopt, "Port number"},
      {"http://alice:p ss@127.0.0.1:3128", std::nullopt, "Malformed input"},
      {"http://127.0.0.1:99999", std::nullopt, "Port number"},
      {"http://[::1:3128", std::nullopt, "Bad IPv6 address"},
      {"ftp://127.0.0.1:3128", std::nullopt, "ftp is not a proxy scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto kind = proxyKind(c.url);
    if (c.kind) {
      ASSERT_TRUE(kind.has_value()) << kind.error();
      EXPECT_EQ(*kind, *c.kind);
    } else {
      ASSERT_FALSE(kind.has_value());
      EXPECT_THAT(kind.error(), HasSubstr(c.why));
    }
  }
}

}  // namespace
}  // namespace platform
