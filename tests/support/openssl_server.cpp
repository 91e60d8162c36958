// Runs openssl s_server with its output in a file, from which the listening port is read.
#include "support/openssl_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace testsupport {

// Runs the server as a child process that writes to a temporary file, and polls that file for the
// port the system picked for port 0. The constructor returns once the port is known, the child has
// exited or ten seconds have passed; without a port, port_ stays 0. The destructor ends and reaps
// a child that is still held and removes the file.
OpenSslServer::OpenSslServer(const TlsFiles& tls, const std::vector<std::string>& options) {
  char path[] = "/tmp/openssl-server-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return;
  logFile_ = path;
  std::vector<std::string> args = {"openssl", "s_server", "-www", "-accept", "127.0.0.1:0",
                                   "-cert", tls.certFile, "-key", tls.keyFile};
  args.insert(args.end(), options.begin(), options.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp("openssl", argv.data());
    _exit(127);
  }
  close(fd);
  // "ACCEPT 127.0.0.1:PORT" once it listens.
  static constexpr std::string_view kAccept = "ACCEPT 127.0.0.1:";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    std::string text = log();
    size_t at = text.find(kAccept);
    // The file may be read while the line is half written, so the port is taken only once its line
    // feed is there too.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port_ = std::atoi(text.c_str() + at + kAccept.size());
      return;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The child is reaped by now, and -1 keeps the destructor from signalling an id that may
      // belong to another process.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

OpenSslServer::~OpenSslServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!logFile_.empty()) unlink(logFile_.c_str());
}

std::string OpenSslServer::log() const {
  std::ifstream in(logFile_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testsupport
