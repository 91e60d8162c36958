// RawServer: a TCP server on 127.0.0.1 (or another address of the machine) that answers with
// scripted raw bytes, for gateway misbehaviour an HTTP server library will not produce.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

// One accepted connection, as a script sees it. Every call gives up once the server stops.
class RawConnection {
 public:
  // Reads the request's head and its Content-Length body; returns the head.
  std::string readRequest();
  // Reads exactly `count` bytes; fewer when the client has gone or the server is stopping.
  std::string read(size_t count);
  // Connects to `host`:`port` (an IP address) and copies the bytes of either side to the other
  // until one ends its stream or the server stops; false when that connection cannot be made.
  bool relay(const std::string& host, int port);
  // Writes all of the bytes; false once the client has gone or the server is stopping.
  bool send(std::string_view bytes);
  // Waits up to `limit`; false as soon as the server is stopping.
  bool pause(std::chrono::milliseconds limit);

 private:
  friend class RawServer;
  RawConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // Waits until the socket is ready for `events`; false when the server is stopping.
  bool await(short events);

  int fd_;
  const std::atomic<bool>& stopping_;
};

// Listens on a free port from construction until destruction and runs the script once per
// connection, one connection at a time; the connection is closed when the script returns.
class RawServer {
 public:
  using Script = std::function<void(RawConnection&)>;

  // Listens on `host`, an IPv4 or IPv6 address of the machine.
  explicit RawServer(Script script, std::string host = "127.0.0.1");
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // "http://HOST:PORT", an IPv6 host in brackets.
  std::string url() const;
  int port() const { return port_; }

 private:
  void serve();

  Script script_;
  std::string host_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace testsupport
