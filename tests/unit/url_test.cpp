// Tests of URL splitting: the parts as written, and what the strict and lenient readers refuse.
#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

struct SplitCase {
  std::string text;
  UrlParts expected;
};

void expectParts(const std::optional<UrlParts>& actual, const UrlParts& expected) {
  ASSERT_TRUE(actual.has_value());
  EXPECT_EQ(actual->scheme, expected.scheme);
  EXPECT_EQ(actual->hasUserInfo, expected.hasUserInfo);
  EXPECT_EQ(actual->host, expected.host);
  EXPECT_EQ(actual->port, expected.port);
  EXPECT_EQ(actual->path, expected.path);
  EXPECT_EQ(actual->query, expected.query);
  EXPECT_EQ(actual->fragment, expected.fragment);
  EXPECT_EQ(actual->hasQuery, expected.hasQuery);
  EXPECT_EQ(actual->hasFragment, expected.hasFragment);
}

TEST(SplitURLTest, GivesThePartsAsWrittenWithTheSchemeInLowerCase) {
  const std::vector<SplitCase> cases = {
      {"HTTPS://Pay.Example.COM:8443/Base/%41?x=1&y=%20#Top",
       {"https", false, "Pay.Example.COM", "8443", "/Base/%41", "x=1&y=%20", "Top", true, true}},
      {"http://pay.example.com", {"http", false, "pay.example.com", "", "", "", ""}},
      {"http://user:pass@h/", {"http", true, "h", "", "/", "", ""}},
      {"http://@h/", {"http", true, "h", "", "/", "", ""}},
      {"http://:pw@h", {"http", true, "h", "", "", "", ""}},
      {"http://[::1]:8080/x", {"http", false, "[::1]", "8080", "/x", "", ""}},
      {"http://127.0.0.1:9/", {"http", false, "127.0.0.1", "9", "/", "", ""}},
      {"http://:8080", {"http", false, "", "8080", "", "", ""}},
      {"http:///path", {"http", false, "", "", "/path", "", ""}},
      {"http://h?", {"http", false, "h", "", "", "", "", true, false}},
      {"http://h#", {"http", false, "h", "", "", "", "", false, true}},
      {"weixin://wxpay/bizpayurl?pr=abc", {"weixin", false, "wxpay", "", "/bizpayurl", "pr=abc", "", true}},
      {"weixin:wxpay", {"weixin", false, "", "", "wxpay", "", ""}},
      {"mailto:a@b", {"mailto", false, "", "", "a@b", "", ""}},
      {"pay.example.com/api", {"", false, "", "", "pay.example.com/api", "", ""}},
      {"//pay.example.com/api", {"", false, "pay.example.com", "", "/api", "", ""}},
      {"", {"", false, "", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expectParts(splitURL(c.text), c.expected);
  }
}

TEST(SplitURLTest, TellsTheKindOfHost) {
  struct Case {
    std::string text;
    HostKind kind;
  };
  const std::vector<Case> cases = {
      {"http://pay.example.com/", HostKind::RegisteredName},
      {"http://256.1.1.1/", HostKind::RegisteredName},  // no IPv4 address by the grammar
      {"http://127.0.0.1/", HostKind::IPv4},
      {"http://[::1]:8080/", HostKind::IPv6},
      {"http://[v1.fe]/", HostKind::IPvFuture},
      {"weixin:wxpay", HostKind::None},
      {"/pay", HostKind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parts = splitURL(c.text);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->hostKind, c.kind);
  }
}

TEST(SplitURLTest, RefusesWhatTheGrammarRefuses) {
  const std::vector<std::string> cases = {
      "http://h/%zz",  "http://h/%4",   "http://h/a b", "http://h a/",   "http://[::1",
      "http://[::1/x", "http://h/\x01", "http://h/\x7f", "http://h/\n",  "http://h/中文",
      "ht tp://h/",    "1http://h/",    "http://h/\xff", "http://h/a|b", "http://h#a#b",
      // Text after the authority that is not a path beginning with "/".
      "http://h:80x/", "http://h:8:9/", "http://[::1]x/", "http://a@b@c/", "http://h:8x",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(quoteText(text));
    EXPECT_FALSE(splitURL(text).has_value());
  }
}

TEST(SplitLenientURLTest, EscapesRawSpacesAndHighBytesOnly) {
  expectParts(splitLenientURL("https://pay.example.com/收银台?subject=中文 订单&x=%41"),
              {"https", false, "pay.example.com", "", "/%E6%94%B6%E9%93%B6%E5%8F%B0",
               "subject=%E4%B8%AD%E6%96%87%20%E8%AE%A2%E5%8D%95&x=%41", "", true});
  expectParts(splitLenientURL("alipays://platformapi/startApp?a=1 2"),
              {"alipays", false, "platformapi", "", "/startApp", "a=1%202", "", true});
  expectParts(splitLenientURL("http://u@h/ x"), {"http", true, "h", "", "/%20x", "", ""});
}

TEST(SplitLenientURLTest, StillRefusesControlsAndMalformedText) {
  const std::vector<std::string> cases = {
      "https://h/a\x01", "https://h/a\x1f", "https://h/a\x7f", "https://h/a\tb",
      "https://h/a\r\n", "https://h/%zz",   "https://[::1",    std::string("https://h/\0", 11),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(quoteText(text));
    EXPECT_FALSE(splitLenientURL(text).has_value());
  }
}


struct MaskCase {
  std::string text;
  std::string masked;
};

// Every URL's user information is hidden wherever the URL stands in a text, a malformed one too,
// and nothing else of the text changes.
TEST(MaskUrlUserInfoTest, HidesUserInformationOfEveryUrlInAText) {
  const std::vector<MaskCase> cases = {
      {"no URL here, user@example.com", "no URL here, user@example.com"},
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http://alice:s3cret@127.0.0.1:3128 (from https_proxy)",
       "http://***@127.0.0.1:3128 (from https_proxy)"},
      {"http://alice@proxy/", "http://***@proxy/"},
      {"Unsupported proxy syntax in 'http://alice:p#ss@127.0.0.1:3128': Port number",
       "Unsupported proxy syntax in 'http://***@127.0.0.1:3128': Port number"},
      {"http://a:b/c@d@host:1/x then socks5://u:p@[::1]:1080",
       "http://***@host:1/x then socks5://***@[::1]:1080"},
      {"\"https://u:p@h\" and <https://v:q@k>", "\"https://***@h\" and <https://***@k>"},
      {"trailing ://", "trailing ://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(maskUrlUserInfo(c.text), c.masked);
  }
}

TEST(UrlUserInfoTest, IsWhatStandsBeforeTheLastAt) {
  EXPECT_EQ(urlUserInfo("http://alice:p ss@127.0.0.1:3128"), "alice:p ss");
  EXPECT_EQ(urlUserInfo("alice:pw@proxy:3128"), "alice:pw");
  EXPECT_EQ(urlUserInfo("http://a@b@proxy"), "a@b");
  EXPECT_EQ(urlUserInfo("http://proxy:3128"), "");
  EXPECT_EQ(urlUserInfo("@proxy"), "");
}


// The host the HTTP library connects to: legacy IPv4 forms as dotted decimal, IPv6 in brackets
// without its zone, the scheme's port when none is written, http when no scheme is.
TEST(ReadUrlTargetTest, IsWhatTheHttpLibraryConnectsTo) {
  struct Case {
    std::string url;
    std::string scheme;
    std::string host;
    long port;
  };
  const std::vector<Case> cases = {
      {"https://Pay.Example.com/x", "https", "Pay.Example.com", 443},
      {"HTTP://127.0.0.1:8080", "http", "127.0.0.1", 8080},
      {"http://2130706433/", "http", "127.0.0.1", 80},
      {"http://0x7f.1/", "http", "127.0.0.1", 80},
      {"http://[fe80::1%25eth0]:81/", "http", "[fe80::1]", 81},
      {"proxy.example:3128", "http", "proxy.example", 3128},
      {"socks5h://u:p@[::1]:1080", "socks5h", "[::1]", 1080},
      {"socks5://proxy", "socks5", "proxy", 0},  // a scheme with no port of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto target = readUrlTarget(c.url);
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->scheme, c.scheme);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
  }
  EXPECT_FALSE(readUrlTarget("http://[::1").has_value());
  EXPECT_FALSE(readUrlTarget("http://h:99999").has_value());
}

TEST(BareHostTest, DropsBracketsAndAnIpv6Zone) {
  EXPECT_EQ(bareHost("[::1]"), "::1");
  EXPECT_EQ(bareHost("[fe80::1%eth0]"), "fe80::1");
  EXPECT_EQ(bareHost("fe80::1%25eth0"), "fe80::1");
  EXPECT_EQ(bareHost("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(bareHost("caf%C3%A9.test"), "caf%C3%A9.test");  // a percent escape, not a zone
  EXPECT_EQ(bareHost("[::1"), "[::1");
}

}  // namespace
}  // namespace platform
