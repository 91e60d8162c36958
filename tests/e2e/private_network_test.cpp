// End-to-end tests of where the executable's exchanges may go and how long they may wait, in a
// network namespace of the test's own (as root): its loopback interface carries public, private
// and link-local addresses (203.0.113.10, 10.0.0.1, 169.254.169.254 ...), a private mount of
// /etc/hosts names them, and one of /etc/resolv.conf points at a resolver that never answers.
// Where no namespace can be made, those tests are skipped with the reason. The proxy tests need
// none: the plug-in connects only to the proxy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/raw_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The namespace's addresses, all on its loopback interface, and one routed into it that nothing
// answers: packets to it are dropped, so a connection to it makes no progress.
constexpr const char* kPublic = "203.0.113.10";
constexpr const char* kOtherPublic = "203.0.113.20";
constexpr const char* kPrivate = "10.0.0.1";
constexpr const char* kOtherPrivate = "10.0.0.2";
constexpr const char* kMetadata = "169.254.169.254";
constexpr const char* kSilent = "198.51.100.7";

// The hosts file of the namespace: one name for 127.0.0.1, one name with a silent address first
// and a live one second. Any other name goes to the silent resolver.
constexpr const char* kHosts =
    "127.0.0.1 localhost\n"
    "127.0.0.1 internal.test\n"
    "198.51.100.7 two-addresses.test\n"
    "203.0.113.10 two-addresses.test\n";

// The private network: made once per test program, before any thread starts (unshare needs a
// process of one thread for a mount namespace).
class PrivateNetwork : public ::testing::Environment {
 public:
  // Empty when the namespace is ready; otherwise why it is not.
  static inline std::string unavailable;
  // A UDP socket on 127.0.0.1:53 that never answers: the resolver of /etc/resolv.conf.
  static inline int silentResolver = -1;

  void SetUp() override {
    // The exchanges under test go direct, or through the proxy a test names.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    unavailable = make();
  }

 private:
  // Enters the private network, or stays in the machine's when any step fails: a namespace
  // half made (in a chroot, say, where the mounts cannot be made private) has no loopback, and
  // the tests that need none of it must still run.
  static std::string make() {
    const int machine = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    std::string why = enter();
    if (!why.empty() && machine >= 0 && ::setns(machine, CLONE_NEWNET) != 0) {
      why += "; and cannot return to the machine's network: " + std::string(std::strerror(errno));
    }
    if (machine >= 0) ::close(machine);
    return why;
  }

  static std::string enter() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      return std::string("cannot make a network namespace (unshare: ") + std::strerror(errno) +
             "; it needs root)";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    const std::vector<std::string> commands = {
        "ip link set lo up",
        std::string("ip addr add ") + kPublic + "/32 dev lo",
        std::string("ip addr add ") + kOtherPublic + "/32 dev lo",
        std::string("ip addr add ") + kPrivate + "/32 dev lo",
        std::string("ip addr add ") + kOtherPrivate + "/32 dev lo",
        std::string("ip addr add ") + kMetadata + "/32 dev lo",
        // From a public source, so that the resolver sorts neither address of the name first.
        std::string("ip route add 198.51.100.0/24 dev lo src ") + kPublic,
    };
    for (const std::string& command : commands) {
      if (std::system((command + " 2>&1").c_str()) != 0) return "'" + command + "' failed";
    }
    std::string folder = ::testing::TempDir() + "private-network.XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return "cannot make a temporary folder";
    const fs::path hosts = fs::path(folder) / "hosts";
    const fs::path resolver = fs::path(folder) / "resolv.conf";
    std::ofstream(hosts) << kHosts;
    std::ofstream(resolver) << "nameserver 127.0.0.1\n";
    for (const auto& [file, over] : {std::pair{hosts, "/etc/hosts"},
                                     std::pair{resolver, "/etc/resolv.conf"}}) {
      if (::mount(file.c_str(), over, nullptr, MS_BIND, nullptr) != 0) {
        return std::string("cannot mount over ") + over + ": " + std::strerror(errno);
      }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);  // the mounts keep the files

    silentResolver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(silentResolver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return std::string("cannot listen on 127.0.0.1:53: ") + std::strerror(errno);
    }
    return "";
  }
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

#define SKIP_WITHOUT_PRIVATE_NETWORK()                                 \
  if (!PrivateNetwork::unavailable.empty()) {                          \
    GTEST_SKIP() << PrivateNetwork::unavailable;                       \
  }

constexpr const char* kTransportError =
    R"({"ok":false,"code":"epay_transport_error","message":"易支付网络请求失败"})" "\n";

// A query of order A1 at `gateway`, or the creation of it (a POST).
std::string envelope(const std::string& gateway, bool create = false) {
  const std::string config = R"({"pid":"1001","key":"k","gateway":")" + gateway + R"("})";
  if (create) {
    return R"({"version":"dorvex.payment/v1","operation":"create_order","config":)" + config +
           R"(,"request":{"MerchantOrderNo":"A1","AmountFen":100,"Currency":"CNY","NotifyURL":"https://shop.example.com/n"}})";
  }
  return R"({"version":"dorvex.payment/v1","operation":"query_order","config":)" + config +
         R"(,"request":{"MerchantOrderNo":"A1"}})";
}

// What a redirect target answers: a paid order, or an order created, carrying a text that stands
// for what an internal service would give away. It reaches the host only if followed.
std::string targetAnswer(bool create) {
  const std::string body =
      create ? R"({"code":1,"trade_no":"T1","payurl":"https://pay.example.com/AKIA-SECRET-ROLE-CRED"})"
             : R"({"code":1,"pid":1001,"status":1,"out_trade_no":"A1","money":"1.00","trade_no":"AKIA-SECRET-ROLE-CRED"})";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string redirectTo(const std::string& location, int status) {
  return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// A server on `host` that records how often it was contacted and answers with `answer`.
struct RecordingServer {
  RecordingServer(const std::string& host, std::string answer)
      : server([this, answer = std::move(answer)](testsupport::RawConnection& connection) {
          ++contacts;
          requests.push_back(connection.readRequest());
          connection.send(answer);
        },
        host) {}
  std::atomic<int> contacts{0};
  std::vector<std::string> requests;  // read only once the exchange is over
  testsupport::RawServer server;
};

struct RedirectCase {
  std::string name;
  std::string origin;  // the gateway's address
  std::string target;  // the address the target server listens on
  // How the redirect names the target: a URL made from the target server's port.
  std::function<std::string(int port)> location;
  bool create;  // create_order, a POST redirected by 307; else query_order, a GET by 302
  bool followed;
};

void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }

std::function<std::string(int)> at(const std::string& host) {
  return [host](int port) { return "http://" + host + ":" + std::to_string(port) + "/latest"; };
}

class RedirectScope : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectScope, TargetIsReachedOnlyWhenNoMorePrivateThanTheGateway) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  const RedirectCase& c = GetParam();
  RecordingServer target(c.target, targetAnswer(c.create));
  const std::string location = c.location(target.server.port());
  RecordingServer gateway(c.origin, redirectTo(location, c.create ? 307 : 302));

  auto run = testsupport::runPlugin(envelope(gateway.server.url(), c.create));

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(gateway.contacts, 1);
  if (c.followed) {
    EXPECT_EQ(target.contacts, 1);
    EXPECT_NE(run.out.find(R"("ok":true)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("AKIA-SECRET-ROLE-CRED"), std::string::npos) << run.out;
  } else {
    EXPECT_EQ(target.contacts, 0) << location;
    EXPECT_EQ(run.out, kTransportError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Executable, RedirectScope,
    ::testing::Values(
        RedirectCase{"PublicToLoopback", kPublic, "127.0.0.1", at("127.0.0.1"), false, false},
        RedirectCase{"PublicToMetadata", kPublic, kMetadata, at(kMetadata), false, false},
        RedirectCase{"PublicToMetadataResendingThePost", kPublic, kMetadata, at(kMetadata), true,
                     false},
        RedirectCase{"PublicToPrivate", kPublic, kPrivate, at(kPrivate), false, false},
        RedirectCase{"PublicToMappedLoopback", kPublic, "127.0.0.1", at("[::ffff:127.0.0.1]"),
                     false, false},
        RedirectCase{"PublicToANameOfLoopback", kPublic, "127.0.0.1", at("internal.test"), false,
                     false},
        RedirectCase{"PublicToPublic", kPublic, kOtherPublic, at(kOtherPublic), true, true},
        RedirectCase{"PrivateToPrivate", kPrivate, kOtherPrivate, at(kOtherPrivate), false, true},
        RedirectCase{"PrivateToPublic", kPrivate, kPublic, at(kPublic), false, true},
        RedirectCase{"PrivateToLoopback", kPrivate, "127.0.0.1", at("127.0.0.1"), false, false},
        RedirectCase{"LoopbackToLoopback", "127.0.0.1", "127.0.0.1", at("127.0.0.1"), true, true},
        RedirectCase{"LoopbackToMetadata", "127.0.0.1", kMetadata, at(kMetadata), false, false}),
    [](const auto& info) { return info.param.name; });

// An HTTP proxy on 127.0.0.1 that plays the gateway too: it answers the first request it is
// sent with a redirect to `location` and every later one with the target's answer, and keeps
// the request lines. Through it the plug-in connects to the proxy alone, so only a redirect
// target written as an IP literal can be checked.
class ProxiedRedirects : public ::testing::Test {
 protected:
  std::vector<std::string> run(const std::string& gateway, const std::string& location,
                               std::string& out) {
    std::vector<std::string> requestLines;
    testsupport::RawServer proxy([&](testsupport::RawConnection& connection) {
      std::string head = connection.readRequest();
      requestLines.push_back(head.substr(0, head.find("\r\n")));
      connection.send(requestLines.size() == 1 ? redirectTo(location, 302) : targetAnswer(false));
    });
    testsupport::PluginRunOptions options;
    options.env = {"http_proxy=" + proxy.url()};
    auto run = testsupport::runPlugin(envelope(gateway), options);
    EXPECT_EQ(run.exitStatus, 0);
    out = run.out;
    return requestLines;
  }
};

TEST_F(ProxiedRedirects, IpLiteralTargetsAreCheckedAgainstTheGatewaysHost) {
  struct Case {
    std::string gateway;
    std::string location;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"http://203.0.113.10:8080", "http://169.254.169.254/latest/meta-data/", false},
      {"http://203.0.113.10:8080", "http://[::ffff:10.0.0.1]:8080/", false},
      {"http://203.0.113.10:8080", "http://2130706433:8080/", false},  // 127.0.0.1
      // A gateway named by a host name counts as public through a proxy.
      {"http://pay.example.test", "http://10.0.0.1/", false},
      {"http://pay.example.test", "http://203.0.113.20/", true},
      {"http://10.0.0.1:8080", "http://10.0.0.2/", true},
      // A named target is the proxy's to resolve: it cannot be checked here.
      {"http://203.0.113.10:8080", "http://internal.test/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway + " to " + c.location);
    std::string out;

    auto lines = run(c.gateway, c.location, out);

    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("GET " + c.gateway + "/api.php?")) << lines[0];
    if (c.followed) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_TRUE(lines[1].starts_with("GET " + c.location)) << lines[1];
      EXPECT_NE(out.find("AKIA-SECRET-ROLE-CRED"), std::string::npos) << out;
    } else {
      EXPECT_EQ(lines.size(), 1u) << lines.back();
      EXPECT_EQ(out, kTransportError);
    }
  }
}

// A resolver that never answers costs its share of the exchange, not the whole of it.
TEST(Resolution, ASilentResolverFailsWithinItsShare) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  const auto start = std::chrono::steady_clock::now();

  auto run = testsupport::runPlugin(envelope("http://pay.example.test"));

  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.out, kTransportError);
  EXPECT_EQ(run.exitStatus, 0);
  char query[512];
  EXPECT_GT(::recv(PrivateNetwork::silentResolver, query, sizeof query, MSG_DONTWAIT), 0)
      << "the resolver was never asked";
  EXPECT_LT(took, 15s);  // 10 s for each connection to be ready, of the exchange's 25 s
}

// A name with two addresses, the first silent: the first gets half of the connection's share,
// and the second answers well before the exchange's limit.
TEST(Resolution, ASilentAddressLeavesTimeForTheNextOne) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  testsupport::RawServer gateway(
      [](testsupport::RawConnection& connection) {
        connection.readRequest();
        connection.send(targetAnswer(false));
      },
      kPublic);
  const auto start = std::chrono::steady_clock::now();

  auto run = testsupport::runPlugin(
      envelope("http://two-addresses.test:" + std::to_string(gateway.port())));

  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(run.out.find("AKIA-SECRET-ROLE-CRED"), std::string::npos) << run.out;
  EXPECT_GE(took, 4s) << "the silent address " << kSilent << " was not tried first";
  EXPECT_LT(took, 10s);
}

}  // namespace
