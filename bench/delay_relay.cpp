// delay-relay: a TCP relay on 127.0.0.1 that stands for a distant gateway. Every byte reaches the
// other side DELAY_MS after it was sent, in each direction, and a connection carries nothing for
// one round trip after it is accepted, as a TCP handshake over such a path would take.
//   delay-relay DELAY_MS TARGET_PORT   prints the port it listens on, then relays until killed
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from one socket, written to the other once they are due.
class DelayedPipe {
 public:
  DelayedPipe(int from, int to, Clock::duration delay, Clock::time_point notBefore)
      : from_(from), to_(to), delay_(delay), notBefore_(notBefore) {}

  void run() {
    std::thread writer([this] { write(); });
    char buffer[65536];
    for (;;) {
      ssize_t n = read(from_, buffer, sizeof buffer);
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        closed_ = true;
        ready_.notify_one();
        break;
      }
      chunks_.push_back({std::max(Clock::now() + delay_, notBefore_), std::string(buffer, n)});
      ready_.notify_one();
    }
    writer.join();
  }

 private:
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };

  void write() {
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return closed_ || !chunks_.empty(); });
      if (chunks_.empty()) break;
      Chunk chunk = std::move(chunks_.front());
      chunks_.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(chunk.due);
      for (size_t sent = 0; sent < chunk.bytes.size();) {
        ssize_t n = ::write(to_, chunk.bytes.data() + sent, chunk.bytes.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
    shutdown(to_, SHUT_WR);
  }

  int from_, to_;
  Clock::duration delay_;
  Clock::time_point notBefore_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Chunk> chunks_;
  bool closed_ = false;
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void relay(int client, int targetPort, Clock::duration delay) {
  const Clock::time_point established = Clock::now() + 2 * delay;
  int upstream = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in target = loopback(targetPort);
  if (connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    close(client);
    close(upstream);
    return;
  }
  for (int fd : {client, upstream}) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // The client's first bytes pass once its handshake would have completed, one delay later.
  DelayedPipe toTarget(client, upstream, delay, established + delay);
  DelayedPipe toClient(upstream, client, delay, Clock::time_point{});
  std::thread back([&] { toClient.run(); });
  toTarget.run();
  back.join();
  close(client);
  close(upstream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: delay-relay DELAY_MS TARGET_PORT\n");
    return 2;
  }
  const auto delay = std::chrono::milliseconds(std::atoi(argv[1]));
  const int targetPort = std::atoi(argv[2]);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("delay-relay");
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client >= 0) std::thread(relay, client, targetPort, delay).detach();
  }
}
