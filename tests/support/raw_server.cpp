// RawServer: a listening socket, an accept loop on a thread of its own and scripted replies.
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "platform/text.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// How often a waiting call looks whether the server is stopping.
constexpr int kPollMs = 20;

// The socket address of `host` (an IPv4 or IPv6 address) and `port`; its length, 0 when `host`
// is no IP address.
socklen_t socketAddress(const std::string& host, int port, sockaddr_storage& address) {
  // Both pointers view the same storage, so only the branch that returns may set a family and
  // port. Zeroing it first also clears the IPv6 flow label and scope id, which are not set below.
  address = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // The strict IPv4 parse comes first. Text such as "::1" fails it and falls through to the IPv6
  // parse, while a host name fails both and yields 0.
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof *v4;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof *v6;
  }
  return 0;
}

// A socket bound to a free port on `host` (IPv4 or IPv6); the port is stored in `port`.
int bindTo(const std::string& host, int& port) {
  sockaddr_storage address;
  // Port 0 asks the kernel to pick a free port. getsockname() below reads the choice back into the
  // same storage.
  socklen_t length = socketAddress(host, 0, address);
  if (length == 0) throw std::runtime_error("not an IP address: " + host);
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot create a socket");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a port on " + host);
  }
  port = ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return fd;
}

// The Content-Length value in a request head, 0 when the header is absent. The leading CRLF in the
// search ties the match to the start of a header line, so "X-Content-Length:" does not count. The
// searched text is 17 characters long, so the number starts at `at + 17`, where stoul skips the
// space and stops at the CR.
size_t contentLength(const std::string& head) {
  std::string lower = platform::asciiLower(head);
  size_t at = lower.find("\r\ncontent-length:");
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
}

}  // namespace

// Polls in slices of kPollMs so that a stop is noticed within about 20 ms even on a silent socket.
// A timeout (0) or an interrupted poll goes round again. A hang-up or socket error also counts as
// ready, and the recv or send that follows then reports it.
bool RawConnection::await(short events) {
  while (!stopping_) {
    pollfd entry{.fd = fd_, .events = events, .revents = 0};
    int ready = ::poll(&entry, 1, kPollMs);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

std::string RawConnection::readRequest() {
  std::string received;
  size_t headEnd = std::string::npos;
  size_t wanted = 0;
  char buffer[4096];
  // Until the blank line is found the first condition keeps the loop going; after that the size
  // does. With the blank line at offset 100 and a Content-Length of 20, it reads until 100 + 4 +
  // 20 = 124 bytes are in.
  while (headEnd == std::string::npos || received.size() < headEnd + 4 + wanted) {
    if (!await(POLLIN)) break;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      // The search covers everything received so far, because the four separator bytes may be
      // split between two reads.
      headEnd = received.find("\r\n\r\n");
      if (headEnd != std::string::npos) wanted = contentLength(received.substr(0, headEnd + 2));
    }
  }
  // The body is read only to take it off the socket and is dropped here. If the stream ended
  // before the blank line, the partial head is returned as it came.
  return received.substr(0, headEnd == std::string::npos ? received.size() : headEnd + 4);
}

std::string RawConnection::read(size_t count) {
  std::string received;
  char buffer[4096];
  while (received.size() < count) {
    if (!await(POLLIN)) break;
    // Never asks for more than is still missing, so bytes after `count` stay in the socket for the
    // next call. SocksServer relies on this to read its handshake field by field and leave the
    // rest to the script.
    const size_t wanted = std::min(sizeof buffer, count - received.size());
    ssize_t n = ::recv(fd_, buffer, wanted, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

bool RawConnection::relay(const std::string& host, int port) {
  sockaddr_storage address;
  const socklen_t length = socketAddress(host, port, address);
  if (length == 0) return false;
  const int peer = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (peer < 0) return false;
  if (::connect(peer, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(peer);
    return false;
  }
  char buffer[16384];
  while (!stopping_) {
    pollfd entries[2] = {{.fd = fd_, .events = POLLIN, .revents = 0},
                         {.fd = peer, .events = POLLIN, .revents = 0}};
    // One poll watches both directions, and its timeout lets the loop see a stop while both sides
    // are quiet.
    const int ready = ::poll(entries, 2, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    bool ended = false;
    for (int side = 0; side < 2 && !ended; ++side) {
      // Any event leads to a recv, not just POLLIN, so a hang-up or error shows up as n <= 0 and
      // ends the relay.
      if (entries[side].revents == 0) continue;
      const int from = side == 0 ? fd_ : peer;
      const int to = side == 0 ? peer : fd_;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      // A send may take only part of the buffer, so this repeats until all n bytes are passed on,
      // before the next recv overwrites them.
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t m = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (m <= 0) {
          ended = true;
          break;
        }
        sent += m;
      }
    }
    if (ended) break;
  }
  ::close(peer);
  // True means that the connection was made, however the copying ended. Only the peer socket is
  // closed here; the client's belongs to RawServer::serve().
  return true;
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!await(POLLOUT)) return false;
    // MSG_DONTWAIT turns a full socket buffer into EAGAIN, which leads back to await() and its
    // check for a stop. MSG_NOSIGNAL makes a departed client an error return, where SIGPIPE would
    // by default end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawConnection::pause(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!stopping_) {
    if (std::chrono::steady_clock::now() >= until) return true;
    // Sleeps in steps of at most 20 ms to notice a stop, so a wait can overrun: a limit of 50 ms
    // takes three steps, about 60 ms.
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(limit, 1ms * kPollMs));
  }
  return false;
}

RawServer::RawServer(Script script, std::string host)
    : script_(std::move(script)), host_(std::move(host)) {
  // The port is known before the constructor returns, so url() and port() need no waiting for the
  // thread.
  listener_ = bindTo(host_, port_);
  if (::listen(listener_, 16) != 0) {
    ::close(listener_);
    // The destructor does not run for an object whose constructor throws, hence the close just
    // above.
    throw std::runtime_error("cannot listen on " + host_);
  }
  // Started last, because serve() uses the listener and the script at once.
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  // The order matters: the flag ends the loop and any waiting script call, the join waits for the
  // script to return, and only then is the listener closed, since the thread polls it until it
  // ends.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string RawServer::url() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void RawServer::serve() {
  while (!stopping_) {
    pollfd entry{.fd = listener_, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, kPollMs) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    RawConnection connection(fd, stopping_);
    // Runs on the accept thread, so further clients wait in the listen queue until the script
    // returns. The connection object only borrows the descriptor, which is closed below.
    script_(connection);
    ::shutdown(fd, SHUT_WR);  // the client sees the end of the stream, not a reset
    ::close(fd);
  }
}

}  // namespace testsupport
