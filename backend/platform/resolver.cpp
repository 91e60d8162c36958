// Resolves a name the way the HTTP stack does: c-ares (its /etc/hosts, resolv.conf and
// nsswitch.conf reading) on Linux, getaddrinfo on Windows.
#include "platform/resolver.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ares.h>
#include <sys/select.h>
#endif

#include <string>

namespace platform {

namespace {

std::string addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

#ifndef _WIN32
struct Lookup {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> addresses;
};

void onAddresses(void* user, int status, int, ares_addrinfo* result) {
  auto& lookup = *static_cast<Lookup*>(user);
  lookup.done = true;
  lookup.status = status;
  if (result == nullptr) return;
  for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
    std::string text = addressText(node->ai_addr);
    if (!text.empty()) lookup.addresses.push_back(std::move(text));
  }
  ares_freeaddrinfo(result);
}

// c-ares 1.34 (Debian 13's) marks this select-style loop deprecated in favour of an event thread
// or socket-state callbacks; it still runs it as 1.18 (Debian 12's, which the static builds link)
// does, and one loop serves both.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Runs the channel's queries until the lookup is done or the limit has passed.
void await(ares_channel channel, Lookup& lookup, std::chrono::steady_clock::time_point end) {
  while (!lookup.done) {
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    const int count = ares_fds(channel, &readable, &writable);
    if (count == 0) return;  // nothing left to wait for
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    timeval maximum{static_cast<time_t>(left.count() / 1'000'000),
                    static_cast<suseconds_t>(left.count() % 1'000'000)};
    timeval wait{};
    timeval* next = ares_timeout(channel, &maximum, &wait);
    if (select(count, &readable, &writable, nullptr, next) < 0) return;
    ares_process(channel, &readable, &writable);
  }
}
#pragma GCC diagnostic pop
#endif

}  // namespace

Expected<Resolution> resolveHost(std::string_view host,
                                                   std::chrono::milliseconds limit) {
  const std::string name(host);
  const auto start = std::chrono::steady_clock::now();
  Resolution resolution;
#ifdef _WIN32
  (void)limit;  // the system's resolver keeps its own time
  static const bool socketsStarted = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!socketsStarted) return std::unexpected(std::string("Windows sockets cannot start"));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int status = getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (status != 0) return std::unexpected(std::string(gai_strerror(status)));
  for (const addrinfo* node = result; node; node = node->ai_next) {
    std::string text = addressText(node->ai_addr);
    if (!text.empty()) resolution.addresses.push_back(std::move(text));
  }
  freeaddrinfo(result);
#else
  if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) {
    return std::unexpected(std::string("the resolver cannot start"));
  }
  ares_channel channel = nullptr;
  ares_options defaults{};
  if (const int status = ares_init_options(&channel, &defaults, 0); status != ARES_SUCCESS) {
    return std::unexpected(std::string(ares_strerror(status)));
  }
  Lookup lookup;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, onAddresses, &lookup);
  await(channel, lookup, start + limit);
  ares_destroy(channel);  // a lookup still running ends here, its callback told so
  if (!lookup.done || lookup.status == ARES_EDESTRUCTION) {
    return std::unexpected("no answer within " + std::to_string(limit.count() / 1000) + " s");
  }
  if (lookup.status != ARES_SUCCESS) return std::unexpected(std::string(ares_strerror(lookup.status)));
  resolution.addresses = std::move(lookup.addresses);
#endif
  resolution.took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  if (resolution.addresses.empty()) return std::unexpected(std::string("no address"));
  return resolution;
}

}  // namespace platform
