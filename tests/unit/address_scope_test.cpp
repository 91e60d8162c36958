// Tests of address scopes: the scope of each special-purpose range, its edges, the IPv6 forms that
// embed an IPv4 address, socket addresses as curl hands them over, and the redirect rule.
#include "platform/address_scope.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

// Short names keep the tables below readable, one address and its scope to a row.
constexpr auto Public = AddressScope::Public;
constexpr auto Private = AddressScope::Private;
constexpr auto Loopback = AddressScope::Loopback;
constexpr auto LinkLocal = AddressScope::LinkLocal;
constexpr auto Never = AddressScope::Never;

// One row for ipTextScope or urlHostScope. A nullopt scope means that the text holds no IP address
// to classify, which differs from Never, the scope of an address that was understood.
struct ScopeCase {
  std::string text;
  std::optional<AddressScope> scope;
};

TEST(IpTextScope, EachRangeAndItsEdges) {
  const std::vector<ScopeCase> cases = {
      {"8.8.8.8", Public},
      {"203.0.113.10", Public},  // documentation ranges are not special here
      {"0.0.0.0", Never},
      {"0.255.255.255", Never},
      {"1.0.0.0", Public},
      {"9.255.255.255", Public},
      {"10.0.0.0", Private},
      {"10.255.255.255", Private},
      {"11.0.0.0", Public},
      {"100.63.255.255", Public},
      {"100.64.0.0", Private},
      {"100.127.255.255", Private},
      {"100.128.0.0", Public},
      {"100.100.100.200", LinkLocal},  // a cloud metadata service
      {"100.100.100.201", Private},
      {"126.255.255.255", Public},
      {"127.0.0.1", Loopback},
      {"127.255.255.254", Loopback},
      {"128.0.0.0", Public},
      {"169.253.255.255", Public},
      {"169.254.0.0", LinkLocal},
      {"169.254.169.254", LinkLocal},
      {"169.255.0.0", Public},
      {"172.15.255.255", Public},
      {"172.16.0.0", Private},
      {"172.31.255.255", Private},
      {"172.32.0.0", Public},
      {"192.167.255.255", Public},
      {"192.168.0.1", Private},
      {"192.169.0.0", Public},
      {"223.255.255.255", Public},
      {"224.0.0.1", Never},
      {"239.255.255.255", Never},
      {"240.0.0.1", Never},
      {"255.255.255.255", Never},
      {"::", Never},
      {"::1", Loopback},
      {"[::1]", Loopback},
      {"2001:db8::1", Public},
      {"2606:4700::1111", Public},
      {"fc00::1", Private},
      {"fd12:3456::1", Private},
      {"fbff:ffff::1", Public},
      {"fe7f::1", Public},
      {"fe80::1", LinkLocal},
      {"[fe80::1%25eth0]", LinkLocal},
      {"fe80::1%eth0", LinkLocal},
      {"febf::1", LinkLocal},
      {"fec0::1", Private},
      {"feff::1", Private},
      {"ff02::1", Never},
      {"fd00:ec2::254", LinkLocal},  // a cloud metadata service
      {"fd00:ec2::253", Private},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; EXPECT_EQ lets the remaining rows run.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ipTextScope(c.text), c.scope);
  }
}

TEST(IpTextScope, IPv6FormsCountAsTheIPv4AddressTheyEmbed) {
  const std::vector<ScopeCase> cases = {
      {"::ffff:127.0.0.1", Loopback},
      {"[::ffff:127.0.0.1]", Loopback},
      {"::ffff:7f00:1", Loopback},
      {"::ffff:169.254.169.254", LinkLocal},
      {"::ffff:10.0.0.1", Private},
      {"::ffff:8.8.8.8", Public},
      {"::ffff:0.0.0.0", Never},
      {"::127.0.0.1", Loopback},           // IPv4-compatible
      {"::ffff:0:169.254.169.254", LinkLocal},  // IPv4-translated
      {"64:ff9b::127.0.0.1", Loopback},    // NAT64
      {"64:ff9b::a9fe:a9fe", LinkLocal},
      {"64:ff9b::8.8.8.8", Public},
      {"64:ff9b:1::8.8.8.8", Private},     // a site's own translator
      {"64:ff9b:1::127.0.0.1", Loopback},
      {"2002:7f00:1::", Loopback},         // 6to4
      {"2002:a9fe:a9fe::1", LinkLocal},
      {"2002:808:808::1", Public},
      {"2001:0:808:808::80ff:fffe", Loopback},  // Teredo: the client is 127.0.0.1 inverted
      {"2001:0:808:808::f7f7:f7f7", Public},
      {"2001:0:a00:1::f7f7:f7f7", Private},     // a private server
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ipTextScope(c.text), c.scope);
  }
}

TEST(IpTextScope, TextThatIsNoAddressHasNoScope) {
  // Only four plain decimal parts count as IPv4 here, so 2130706433, 0x7f.0.0.1 and 127.1 have no
  // scope, though urlHostScope accepts such forms. Brackets must come in pairs and only around
  // IPv6, and a port is not cut off.
  for (std::string text : {"", "localhost", "metadata.google.internal", "127.0.0.1.nip.io",
                           "2130706433", "0x7f.0.0.1", "127.1", "127.000.000.001", "[::1",
                           "::1]", "1.2.3.4.5", "[127.0.0.1]", "gateway:80"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ipTextScope(text), std::nullopt);
  }
}

// As curl reads the URL for the request itself, legacy IPv4 forms included.
TEST(UrlHostScope, OnlyIpLiteralHostsHaveOne) {
  const std::vector<ScopeCase> cases = {
      {"http://169.254.169.254/latest/meta-data/", LinkLocal},
      {"https://10.0.0.1:8443/x", Private},
      {"http://user@10.0.0.1/", Private},
      {"http://[::ffff:127.0.0.1]:80/", Loopback},
      {"http://[fe80::1%25lo]/", LinkLocal},
      {"http://203.0.113.10", Public},
      {"http://2130706433/", Loopback},
      {"http://0x7f.1:8080/", Loopback},
      {"http://0251.0376.0251.0376/", LinkLocal},
      {"http://metadata.internal/", std::nullopt},
      {"http://localhost:8080/", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(urlHostScope(c.text), c.scope);
  }
}

// curl hands over the address it is about to connect to with its length.
TEST(IsLocalhostName, LocalhostAndNamesUnderItInAnyCase) {
  // One trailing dot, the root of a full DNS name, is allowed, and letter case is ignored.
  for (const char* name : {"localhost", "localhost.", "LOCALHOST", "LocalHost.", "api.localhost",
                           "a.b.localhost.", "API.LOCALHOST", ".localhost"}) {
    EXPECT_TRUE(isLocalhostName(name)) << name;
  }
  // The match must begin at a label: notlocalhost merely ends in the word, and localhost.example
  // merely starts with it. Neither a second trailing dot nor a port is stripped.
  for (const char* name : {"", ".", "localhost..", "notlocalhost", "localhost.example",
                           "localhost.localdomain", "localhos", "xlocalhost.", "127.0.0.1",
                           "localhost:80"}) {
    EXPECT_FALSE(isLocalhostName(name)) << name;
  }
}

TEST(AddressScope, SocketAddressesOfEitherFamily) {
  struct Case {
    int family;
    const char* text;
    AddressScope scope;
  };
  for (const Case& c : {Case{AF_INET, "169.254.169.254", LinkLocal},
                        Case{AF_INET, "192.168.1.1", Private},
                        Case{AF_INET6, "::ffff:127.0.0.1", Loopback},
                        Case{AF_INET6, "2606:4700::1111", Public}}) {
    SCOPED_TRACE(c.text);
    // sockaddr_storage is large and aligned enough for either family, so the two references below
    // view the same bytes and ss_family tells which view holds.
    sockaddr_storage storage{};
    storage.ss_family = static_cast<sa_family_t>(c.family);
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    void* bytes = c.family == AF_INET ? static_cast<void*>(&v4.sin_addr) : &v6.sin6_addr;
    // inet_pton returns 1 only when it has parsed the text. The test stops otherwise, since
    // storage would still hold the zero address.
    ASSERT_EQ(inet_pton(c.family, c.text, bytes), 1);
    const size_t length = c.family == AF_INET ? sizeof v4 : sizeof v6;
    const auto& address = reinterpret_cast<const sockaddr&>(storage);
    EXPECT_EQ(addressScope(address, length), c.scope);
    // Too short for its family: no redirect may go there.
    EXPECT_EQ(addressScope(address, length - 1), Never);
  }
  sockaddr_storage unix{};
  // The full size is passed, so Never comes from the family, which carries no IP address, and not
  // from a short length.
  unix.ss_family = AF_UNIX;
  EXPECT_EQ(addressScope(reinterpret_cast<const sockaddr&>(unix), sizeof unix), Never);
}

TEST(RedirectMayReach, NeverSomewhereMorePrivateNorToLinkLocalOrNever) {
  const AddressScope all[] = {Public, Private, Loopback, LinkLocal, Never};
  // Rows: the origin; columns: the target, in the order of `all`.
  const bool allowed[5][5] = {
      /* Public    */ {true, false, false, false, false},
      /* Private   */ {true, true, false, false, false},
      /* Loopback  */ {true, true, true, false, false},
      /* LinkLocal */ {true, true, true, false, false},
      /* Never     */ {true, true, true, false, false},
  };
  // The indices pick both the scope and the table cell, so `all` and the rows must keep the same
  // order. In the trace 0 is Public and 4 is Never.
  for (int origin = 0; origin < 5; ++origin) {
    for (int target = 0; target < 5; ++target) {
      SCOPED_TRACE(testing::Message() << "origin " << origin << ", target " << target);
      EXPECT_EQ(redirectMayReach(all[origin], all[target]), allowed[origin][target]);
    }
  }
}

}  // namespace
}  // namespace platform
