// Address scopes: how private an IP address is, and how far a redirect may take an exchange.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

struct sockaddr;

namespace platform {

// From the most public to the most private. Private: 10/8, 172.16/12, 192.168/16, 100.64/10,
// fc00::/7 and the old fec0::/10; Loopback: 127/8, ::1; LinkLocal: 169.254/16 and fe80::/10, with
// the cloud metadata services at 100.100.100.200 and fd00:ec2::254; Never: addresses no redirect
// may lead to at all (0/8 with the unspecified address, ::, multicast, 240/4 with broadcast). An
// IPv6 address that embeds an IPv4 address (IPv4-mapped, -compatible and -translated, NAT64, 6to4,
// Teredo) has the scope of what it embeds.
enum class AddressScope { Public, Private, Loopback, LinkLocal, Never };

// The scope of an IPv4 or IPv6 socket address of `length` bytes; any other family, or a length
// too short for the family, is Never.
AddressScope addressScope(const sockaddr& address, size_t length);

// The scope of an IP address written as text: dotted IPv4, or IPv6 with or without its brackets
// (a zone after "%" is ignored). Nothing for other text, a host name for one.
std::optional<AddressScope> ipTextScope(std::string_view text);

// The scope of a URL's host when that host is an IP literal, as curl reads it; nothing for a
// host name or a URL curl cannot read.
std::optional<AddressScope> urlHostScope(std::string_view url);

// Whether a host name can only mean the machine that resolves it: "localhost" and every name
// under it ("api.localhost"), in any case, with or without a trailing dot (RFC 6761; curl
// resolves them to 127.0.0.1 and ::1 without asking a resolver).
bool isLocalhostName(std::string_view host);

// Whether a redirect of an exchange whose first request went to an address of `origin` may go on
// to one of `target`: never to link-local or Never addresses (the cloud metadata services live
// on link-local ones), and never to a more private scope than the origin's, so that whoever
// answers a public gateway cannot steer the plug-in into the merchant's own network.
bool redirectMayReach(AddressScope origin, AddressScope target);

}  // namespace platform
