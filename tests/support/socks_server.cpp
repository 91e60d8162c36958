// SocksServer: the SOCKS handshakes of RFC 1928 (version 5, no authentication), SOCKS4 and its
// 4a extension, on a RawServer.
#include "support/socks_server.h"

#include <arpa/inet.h>

namespace testsupport {

namespace {

// A NUL-terminated field (SOCKS4's user id and 4a's name), without its NUL; at most 255 bytes.
std::string readTerminated(RawConnection& connection) {
  std::string text;
  while (text.size() < 256) {
    // One byte at a time, so that nothing after the NUL is taken from the connection: the next
    // field or the script's data follows directly.
    const std::string byte = connection.read(1);
    if (byte.empty() || byte[0] == '\0') break;
    text += byte;
  }
  return text;
}

std::string addressText(int family, const std::string& bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  return ::inet_ntop(family, bytes.data(), text, sizeof text) ? text : "";
}

// Two bytes in network order as a number, or -1 after a short read. The bytes 0x1f 0x90 give 31 *
// 256 + 144 = 8080. The casts keep bytes from 0x80 up from turning negative.
int portOf(const std::string& bytes) {
  return bytes.size() == 2 ? (static_cast<unsigned char>(bytes[0]) << 8) |
                                 static_cast<unsigned char>(bytes[1])
                           : -1;
}

}  // namespace

// Constructing server_ starts the accept thread, which may call serve() at once. The members that
// serve() uses are declared before it and so exist by then.
SocksServer::SocksServer(Script script)
    : script_(std::move(script)),
      server_([this](RawConnection& connection) { serve(connection); }) {}

std::string SocksServer::url(std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port());
}

std::vector<SocksRequest> SocksServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, since the server thread may append while the test looks at
  // the list.
  return requests_;
}

size_t SocksServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Counts the connection, reads the handshake that its first byte selects, grants the request,
// records it and hands the connection to the script. A return on the way leaves the connection
// counted but not recorded.
void SocksServer::serve(RawConnection& connection) {
  {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  SocksRequest request;
  const std::string version = connection.read(1);
  if (version == std::string(1, '\x05')) {
    const std::string count = connection.read(1);
    if (count.size() != 1) return;
    connection.read(static_cast<unsigned char>(count[0]));  // the methods: none is asked for
    // The explicit length is needed because the reply contains a NUL, at which a plain string
    // literal would end.
    if (!connection.send(std::string("\x05\x00", 2))) return;
    const std::string head = connection.read(4);  // version, command, reserved, address type
    if (head.size() != 4) return;
    request.version = 5;
    switch (head[3]) {
      case 1:
        request.destination = addressText(AF_INET, connection.read(4));
        break;
      case 4:
        request.destination = addressText(AF_INET6, connection.read(16));
        break;
      case 3: {
        const std::string length = connection.read(1);
        if (length.size() != 1) return;
        request.byName = true;
        // A domain name comes with a one-byte length and no terminator. The cast keeps lengths of
        // 128 to 255 positive.
        request.destination = connection.read(static_cast<unsigned char>(length[0]));
        break;
      }
      default:
        return;
    }
    request.port = portOf(connection.read(2));
    if (!connection.send(std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10))) return;
  } else if (version == std::string(1, '\x04')) {
    const std::string head = connection.read(7);  // command, port, IPv4 address
    if (head.size() != 7) return;
    request.version = 4;
    // In `head`, byte 0 is the command, bytes 1 and 2 the port, and bytes 3 to 6 the address.
    request.port = portOf(head.substr(1, 2));
    const std::string address = head.substr(3, 4);
    readTerminated(connection);  // the user id
    // 0.0.0.x with x not 0: SOCKS4a, the name follows.
    if (address.compare(0, 3, std::string(3, '\0')) == 0 && address[3] != '\0') {
      request.byName = true;
      request.destination = readTerminated(connection);
    } else {
      request.destination = addressText(AF_INET, address);
    }
    if (!connection.send(std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8))) return;
  } else {
    return;
  }
  size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    // The index is taken under the same lock as the append, so it is the position of this request
    // in requests().
    index = requests_.size();
    requests_.push_back(request);
  }
  // Called without the lock, so a script may itself call requests() or connections(). The request
  // is already recorded, so a test that receives the script's bytes will find it there.
  script_(connection, request, index);
}

}  // namespace testsupport
