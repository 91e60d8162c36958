// Address scopes by the IPv4 and IPv6 special-purpose ranges; addresses read with Boost.URL, URLs
// with curl's own URL parser.
#include "address_scope.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/text.h"
#include "platform/url.h"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace platform {
namespace {

using Ipv6Bytes = std::array<unsigned char, 16>;

AddressScope ipv4Scope(uint32_t address) {
  auto in = [address](uint32_t network, int bits) {
    return (address >> (32 - bits)) == (network >> (32 - bits));
  };
  // A cloud's metadata service outside 169.254/16 (Alibaba Cloud's) counts as link-local.
  if (address == 0x646464C8) return AddressScope::LinkLocal;
  // "This network" (0.0.0.0 reaches the machine itself), multicast, and 240/4 with broadcast.
  if (in(0x00000000, 8) || in(0xE0000000, 4) || in(0xF0000000, 4)) return AddressScope::Never;
  if (in(0x7F000000, 8)) return AddressScope::Loopback;
  if (in(0xA9FE0000, 16)) return AddressScope::LinkLocal;
  // 10/8, 172.16/12, 192.168/16, and the carrier-grade NAT range 100.64/10.
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10)) {
    return AddressScope::Private;
  }
  return AddressScope::Public;
}

uint32_t ipv4At(const Ipv6Bytes& b, size_t i) {
  return uint32_t{b[i]} << 24 | uint32_t{b[i + 1]} << 16 | uint32_t{b[i + 2]} << 8 | b[i + 3];
}

AddressScope ipv6Scope(const Ipv6Bytes& b) {
  auto zeroTo = [&b](size_t end) {
    return std::all_of(b.begin(), b.begin() + end, [](unsigned char x) { return x == 0; });
  };
  auto startsWith = [&b](std::initializer_list<unsigned char> prefix) {
    return std::equal(prefix.begin(), prefix.end(), b.begin());
  };
  if (zeroTo(15) && b[15] <= 1) return b[15] == 0 ? AddressScope::Never : AddressScope::Loopback;
  // IPv4-compatible ::a.b.c.d, IPv4-mapped ::ffff:a.b.c.d, IPv4-translated ::ffff:0:a.b.c.d.
  if (zeroTo(12) || (zeroTo(10) && b[10] == 0xFF && b[11] == 0xFF) ||
      (zeroTo(8) && b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0)) {
    return ipv4Scope(ipv4At(b, 12));
  }
  // NAT64: the well-known 64:ff9b::/96, and 64:ff9b:1::/48, a site's own translator.
  if (startsWith({0x00, 0x64, 0xFF, 0x9B})) {
    const AddressScope embedded = ipv4Scope(ipv4At(b, 12));
    if (std::all_of(b.begin() + 4, b.begin() + 12, [](unsigned char x) { return x == 0; })) {
      return embedded;
    }
    if (b[4] == 0 && b[5] == 1) return std::max(AddressScope::Private, embedded);
  }
  if (startsWith({0x20, 0x02})) return ipv4Scope(ipv4At(b, 2));  // 6to4
  // Teredo: the server's address, and the client's with its bits inverted.
  if (startsWith({0x20, 0x01, 0x00, 0x00})) {
    return std::max(ipv4Scope(ipv4At(b, 4)), ipv4Scope(~ipv4At(b, 12)));
  }
  if (b[0] == 0xFF) return AddressScope::Never;  // multicast
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressScope::LinkLocal;  // fe80::/10
  // A cloud's metadata service outside fe80::/10 (AWS's, fd00:ec2::254) counts as link-local.
  constexpr Ipv6Bytes kEc2Metadata = {0xFD, 0x00, 0x0E, 0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
  if (b == kEc2Metadata) return AddressScope::LinkLocal;
  // Unique-local fc00::/7, and the site-local fec0::/10 it replaced.
  if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)) {
    return AddressScope::Private;
  }
  return AddressScope::Public;
}

}  // namespace

AddressScope addressScope(const sockaddr& address, size_t length) {
  if (address.sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    Ipv6Bytes bytes{};
    std::memcpy(bytes.data(), &v4.sin_addr, 4);
    return ipv4Scope(ipv4At(bytes, 0));
  }
  if (address.sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &address, sizeof v6);
    Ipv6Bytes bytes;
    std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
    return ipv6Scope(bytes);
  }
  return AddressScope::Never;
}

std::optional<AddressScope> ipTextScope(std::string_view text) {
  const bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
  text = bareHost(text);
  if (!bracketed) {
    if (auto v4 = boost::urls::parse_ipv4_address(text)) return ipv4Scope(v4->to_uint());
  }
  if (auto v6 = boost::urls::parse_ipv6_address(text)) return ipv6Scope(v6->to_bytes());
  return std::nullopt;
}

std::optional<AddressScope> urlHostScope(std::string_view url) {
  auto target = readUrlTarget(url);
  return target ? ipTextScope(target->host) : std::nullopt;
}

bool isLocalhostName(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kName = "localhost";
  if (host.size() < kName.size()) return false;
  const std::string_view tail = host.substr(host.size() - kName.size());
  if (!equalsIgnoringAsciiCase(tail, kName)) return false;
  return host.size() == kName.size() || host[host.size() - kName.size() - 1] == '.';
}

bool redirectMayReach(AddressScope origin, AddressScope target) {
  return target <= AddressScope::Loopback && target <= origin;
}

}  // namespace platform
