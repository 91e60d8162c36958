// Runs tinyproxy in the foreground with a configuration of the test's own.
#include "support/tinyproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// A port that was free a moment ago (tinyproxy takes a port number, not 0).
int freePort() {
  // Port 0 (left so by the `{}` below) lets the kernel pick a free port at bind; getsockname then
  // reads back which one.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // Closing frees the port for tinyproxy to bind. The socket never listened, so no connection
  // lingers on it.
  close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

TinyProxy::TinyProxy(std::optional<ProxyCredentials> required) {
  // Without a folder there is no place for the configuration or the log: port_ stays 0 and pid_
  // stays -1, so the destructor has no process to stop.
  if (folder_.path().empty()) return;
  const std::string config = folder_.path() + "/tinyproxy.conf";
  // A port taken by someone else between freePort() and the start makes tinyproxy exit: try again.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const int port = freePort();
    // The log goes into folder_, where log() reads it.
    std::string text = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogFile \"" +
                       folder_.path() + "/tinyproxy.log\"\nLogLevel Connect\nAllow 127.0.0.1\n";
    if (required) text += "BasicAuth " + required->user + " " + required->password + "\n";
    folder_.write("tinyproxy.conf", text);
    pid_ = fork();
    if (pid_ == 0) {
      // -d keeps tinyproxy in the foreground, so pid_ is the proxy itself and the later kill and
      // waitpid reach it.
      execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), nullptr);
      // Reached only if exec fails. _exit skips the exit handlers and stdio buffers that the child
      // copied from the test process.
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (accepts(port)) {
        port_ = port;
        break;
      }
      // WNOHANG returns 0 while the child runs. Once it is reaped its number may be reused, so
      // pid_ is cleared and never signalled again.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running at the deadline: it is stopped and reaped before the next attempt overwrites
    // pid_.
    if (port_ == 0 && pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
}

TinyProxy::~TinyProxy() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Members are destroyed after this body, so the proxy has ended before folder_ goes.
    waitpid(pid_, nullptr, 0);
  }
}

std::string TinyProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TinyProxy::log() const {
  // Read afresh on each call; a log file that cannot be opened gives an empty string.
  std::ifstream in(folder_.path() + "/tinyproxy.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testsupport
