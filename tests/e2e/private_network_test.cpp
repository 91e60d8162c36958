// End-to-end tests of where the executable's exchanges may go and how long they may wait, in a
// network namespace of the test's own (as root): its loopback interface carries public, private
// and link-local addresses (203.0.113.10, 10.0.0.1, 169.254.169.254 ...), a private mount of
// /etc/hosts names them, and one of /etc/resolv.conf points at a resolver that never answers.
// Where no namespace can be made, those tests are skipped with the reason. The HTTP proxy tests
// need none: the plug-in connects only to the proxy. The SOCKS tests need its names: a SOCKS
// server of the test's own on 127.0.0.1 records the address (or the name) each request carried.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/raw_server.h"
#include "support/socks_server.h"
#include "support/test_gateway.h"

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
// and a live one second, and names of private, link-local, IPv6 loopback, IPv6-only and public
// addresses that only a SOCKS proxy's requests carry. Any other name goes to the silent
// resolver.
constexpr const char* kHosts =
    "127.0.0.1 localhost\n"
    "127.0.0.1 internal.test\n"
    "198.51.100.7 two-addresses.test\n"
    "203.0.113.10 two-addresses.test\n"
    "10.0.0.5 private.test\n"
    "169.254.169.254 metadata.test\n"
    "::1 loopback6.test\n"
    "fd00::5 v6only.test\n"
    "203.0.113.20 public.test\n"
    "2001:db8::20 public6.test\n";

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

  // A redirect from a gateway to a location, and whether the plug-in must follow it.
  struct Case {
    std::string gateway;
    std::string location;
    bool followed;
  };

  // Runs each case: the first request goes to the gateway through the proxy; a followed redirect
  // reaches the target, whose answer is the result; a refused one ends in the transport error
  // with nothing more sent.
  void expectFollowedOrRefused(const std::vector<Case>& cases) {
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
};

TEST_F(ProxiedRedirects, IpLiteralTargetsAreCheckedAgainstTheGatewaysHost) {
  expectFollowedOrRefused({
      {"http://203.0.113.10:8080", "http://169.254.169.254/latest/meta-data/", false},
      {"http://203.0.113.10:8080", "http://[::ffff:10.0.0.1]:8080/", false},
      {"http://203.0.113.10:8080", "http://2130706433:8080/", false},  // 127.0.0.1
      // A gateway named by a host name counts as public through a proxy.
      {"http://pay.example.test", "http://10.0.0.1/", false},
      {"http://pay.example.test", "http://203.0.113.20/", true},
      {"http://10.0.0.1:8080", "http://10.0.0.2/", true},
      // A named target is the proxy's to resolve: it cannot be checked here.
      {"http://203.0.113.10:8080", "http://internal.test/", true},
  });
}

// Through a proxy that resolves names, a redirect to a name is the proxy's to resolve, but a name
// that can only mean the machine that resolves it ("localhost", "*.localhost", in any case, with
// or without the trailing dot) is loopback: refused unless the gateway was on loopback itself.
TEST_F(ProxiedRedirects, LocalhostNamesAreLoopback) {
  expectFollowedOrRefused({
      {"http://203.0.113.10:8080", "http://localhost/", false},
      {"http://203.0.113.10:8080", "http://LOCALHOST./", false},
      {"http://203.0.113.10:8080", "http://api.localhost:8080/", false},
      {"http://203.0.113.10:8080", "http://Admin.LocalHost./", false},
      {"http://10.0.0.1:8080", "http://localhost/", false},
      {"http://pay.example.test", "http://localhost:9000/", false},
      // Names that only look like it are the proxy's.
      {"http://203.0.113.10:8080", "http://localhost.example.test/", true},
      {"http://203.0.113.10:8080", "http://notlocalhost/", true},
      // A gateway on loopback may lead there.
      {"http://127.0.0.1:8080", "http://localhost/", true},
      {"http://127.0.0.1:8080", "http://api.localhost./", true},
  });
}

// The same for an https target through the proxy's tunnel: refused before the tunnel is asked.
TEST_F(ProxiedRedirects, LocalhostNamesAreLoopbackForATunnelToo) {
  std::vector<std::string> requestLines;
  testsupport::RawServer proxy([&](testsupport::RawConnection& connection) {
    std::string head = connection.readRequest();
    requestLines.push_back(head.substr(0, head.find("\r\n")));
    connection.send(redirectTo("https://localhost/", 302));
  });
  testsupport::PluginRunOptions options;
  options.env = {"http_proxy=" + proxy.url(), "https_proxy=" + proxy.url()};

  auto run = testsupport::runPlugin(envelope("http://203.0.113.10:8080"), options);

  EXPECT_EQ(run.out, kTransportError);
  EXPECT_EQ(requestLines.size(), 1u) << requestLines.back();
}

// Where the plug-in resolves a redirect target's name (a socks4:// or socks5:// proxy, from any
// of the proxy variables), the address it resolved is checked as a direct connection's is, and
// the SOCKS request carries that address; where the proxy resolves (socks4a://, socks5h://), the
// name goes to the proxy as it is, and only IP literals and localhost names are checked. The
// SOCKS server plays the gateway for the first request and the target for the second.
constexpr const char* kGateway = "http://203.0.113.10:8080";

struct SocksCase {
  std::string name;
  std::string variable;  // the proxy variable set
  std::string scheme;    // the proxy URL's scheme
  std::string gateway;
  std::string location;
  // What the second request carried when the redirect was followed; nothing when refused.
  std::optional<testsupport::SocksRequest> target;
};

void PrintTo(const SocksCase& c, std::ostream* out) { *out << c.name; }

testsupport::SocksRequest carried(int version, bool byName, std::string destination, int port) {
  return {
      .version = version, .byName = byName, .destination = std::move(destination), .port = port};
}

class SocksRedirects : public ::testing::TestWithParam<SocksCase> {};

TEST_P(SocksRedirects, TheRequestCarriesOnlyACheckedAddress) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  const SocksCase& c = GetParam();
  testsupport::SocksServer proxy(
      [&c](testsupport::RawConnection& connection, const testsupport::SocksRequest&, size_t index) {
        connection.readRequest();
        connection.send(index == 0 ? redirectTo(c.location, 302) : targetAnswer(false));
      });
  testsupport::PluginRunOptions options;
  options.env = {c.variable + "=" + proxy.url(c.scheme)};

  auto run = testsupport::runPlugin(envelope(c.gateway), options);

  EXPECT_EQ(run.exitStatus, 0);
  const std::vector<testsupport::SocksRequest> requests = proxy.requests();
  ASSERT_FALSE(requests.empty()) << run.out;
  if (c.target) {
    ASSERT_EQ(requests.size(), 2u) << run.out;
    EXPECT_EQ(requests[1].version, c.target->version);
    EXPECT_EQ(requests[1].byName, c.target->byName);
    EXPECT_EQ(requests[1].destination, c.target->destination);
    EXPECT_EQ(requests[1].port, c.target->port);
    EXPECT_NE(run.out.find("AKIA-SECRET-ROLE-CRED"), std::string::npos) << run.out;
  } else {
    EXPECT_EQ(requests.size(), 1u) << requests.back().destination;
    EXPECT_EQ(run.out, kTransportError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Executable, SocksRedirects,
    ::testing::Values(
        // socks5:// and socks4://: the plug-in resolves, and the scope applies to the address.
        SocksCase{"Socks5ToAPrivateName", "all_proxy", "socks5", kGateway, "http://private.test/",
                  std::nullopt},
        SocksCase{"Socks5ToAMetadataName", "all_proxy", "socks5", kGateway,
                  "http://metadata.test/latest/meta-data/", std::nullopt},
        SocksCase{"Socks5ToAnIPv6LoopbackName", "http_proxy", "socks5", kGateway,
                  "http://loopback6.test:8080/", std::nullopt},
        SocksCase{"Socks5ToLocalhost", "http_proxy", "socks5", kGateway, "http://localhost/",
                  std::nullopt},
        SocksCase{"Socks5ToAPrivateLiteral", "http_proxy", "socks5", kGateway, "http://10.0.0.5/",
                  std::nullopt},
        SocksCase{"Socks5ToAPublicName", "http_proxy", "socks5", kGateway,
                  "http://public.test/next", carried(5, false, "203.0.113.20", 80)},
        SocksCase{"Socks5ToAPublicNameOnItsPort", "http_proxy", "socks5", kGateway,
                  "http://public.test:8443/next", carried(5, false, "203.0.113.20", 8443)},
        SocksCase{"Socks5ToAPublicIPv6Name", "http_proxy", "socks5", kGateway,
                  "http://public6.test/", carried(5, false, "2001:db8::20", 80)},
        SocksCase{"Socks4ToAPrivateName", "http_proxy", "socks4", kGateway, "http://private.test/",
                  std::nullopt},
        SocksCase{"Socks4ToAMetadataName", "http_proxy", "socks4", kGateway,
                  "http://metadata.test/", std::nullopt},
        SocksCase{"Socks4ToAPublicName", "http_proxy", "socks4", kGateway, "http://public.test/",
                  carried(4, false, "203.0.113.20", 80)},
        SocksCase{"Socks4ToANameWithoutIPv4", "http_proxy", "socks4", kGateway,
                  "http://v6only.test/", std::nullopt},
        // The other spellings: socks:// is SOCKS4; the upper-case variable and scheme.
        SocksCase{"SocksSpellingIsSocks4", "all_proxy", "socks", kGateway, "http://private.test/",
                  std::nullopt},
        SocksCase{"UpperCaseVariableAndScheme", "ALL_PROXY", "SOCKS5", kGateway,
                  "http://metadata.test/", std::nullopt},
        SocksCase{"UpperCaseSchemePublicName", "ALL_PROXY", "SOCKS4", kGateway,
                  "http://public.test/", carried(4, false, "203.0.113.20", 80)},
        // The origin: an IP-literal gateway's scope; a named gateway counts as public.
        SocksCase{"PrivateGatewayToAPrivateName", "http_proxy", "socks5", "http://10.0.0.1:8080",
                  "http://private.test/", carried(5, false, "10.0.0.5", 80)},
        SocksCase{"PrivateGatewayToAnIPv6LoopbackName", "http_proxy", "socks5",
                  "http://10.0.0.1:8080", "http://loopback6.test/", std::nullopt},
        SocksCase{"LoopbackGatewayToLocalhost", "http_proxy", "socks5", "http://127.0.0.1:8080",
                  "http://localhost:9/", carried(5, false, "127.0.0.1", 9)},
        SocksCase{"NamedGatewayCountsAsPublic", "http_proxy", "socks5", "http://public.test:8080",
                  "http://private.test/", std::nullopt},
        SocksCase{"RelativeRedirectOnANamedGateway", "http_proxy", "socks5",
                  "http://public.test:8080", "/next", carried(5, false, "203.0.113.20", 8080)},
        // socks5h:// and socks4a://: the proxy resolves the name (the documented limit).
        SocksCase{"Socks5hCarriesTheName", "http_proxy", "socks5h", kGateway,
                  "http://private.test/", carried(5, true, "private.test", 80)},
        SocksCase{"Socks4aCarriesTheName", "http_proxy", "socks4a", kGateway,
                  "http://private.test/", carried(4, true, "private.test", 80)},
        SocksCase{"Socks5hRefusesLocalhostNames", "http_proxy", "socks5h", kGateway,
                  "http://api.localhost/", std::nullopt},
        SocksCase{"Socks4aRefusesLiterals", "http_proxy", "socks4a", kGateway,
                  "http://169.254.169.254/", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A resolver that answers A queries for one name with the addresses given, one a query in turn
// (the last again when they run out), and nothing else: it stands for a name whose owner
// rebinds it to an internal address between two lookups. It answers on the namespace's silent
// resolver socket for as long as it lives.
class RebindingResolver {
 public:
  RebindingResolver(std::string name, std::vector<std::string> addresses)
      : name_(std::move(name)), addresses_(std::move(addresses)), thread_([this] { serve(); }) {}
  ~RebindingResolver() {
    stopping_ = true;
    thread_.join();
  }
  int addressQueries() const { return addressQueries_; }

 private:
  void serve() {
    unsigned char query[512];
    while (!stopping_) {
      pollfd entry{.fd = PrivateNetwork::silentResolver, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(PrivateNetwork::silentResolver, query, sizeof query, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 12) continue;
      // The question: its name's labels, then its type and class.
      size_t at = 12;
      std::string asked;
      while (at < static_cast<size_t>(n) && query[at] != 0) {
        const size_t length = query[at];
        if (!asked.empty()) asked += '.';
        asked.append(reinterpret_cast<const char*>(query) + at + 1,
                     std::min(length, static_cast<size_t>(n) - at - 1));
        at += length + 1;
      }
      if (at + 5 > static_cast<size_t>(n)) continue;
      const int type = query[at + 1] << 8 | query[at + 2];
      const size_t questionEnd = at + 5;
      const bool known = asked == name_;
      std::string answer(reinterpret_cast<const char*>(query), questionEnd);
      answer[2] = '\x81';
      answer[3] = known ? '\x80' : '\x83';  // NXDOMAIN for any other name
      answer.replace(4, 8, std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
      if (known && type == 1) {
        const std::string& address =
            addresses_[std::min<size_t>(addressQueries_, addresses_.size() - 1)];
        ++addressQueries_;
        in_addr bytes{};
        ::inet_pton(AF_INET, address.c_str(), &bytes);
        answer[7] = '\x01';
        answer += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04", 12);
        answer.append(reinterpret_cast<const char*>(&bytes), 4);
      }
      ::sendto(PrivateNetwork::silentResolver, answer.data(), answer.size(), 0,
               reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }

  std::string name_;
  std::vector<std::string> addresses_;
  std::atomic<int> addressQueries_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The name is looked up once, by the plug-in, and the SOCKS request carries the very address
// that was checked: a second lookup (curl's own, after the check) would give the other address.
TEST(SocksPinning, TheCheckedAddressIsCarriedWhateverALaterLookupSays) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  struct Case {
    const char* scheme;
    std::vector<std::string> answers;  // of the first lookup, then of any later one
    bool followed;
  };
  const std::vector<Case> cases = {
      {"socks5", {"203.0.113.20", "10.0.0.5"}, true},
      {"socks4", {"203.0.113.20", "169.254.169.254"}, true},
      {"socks5", {"10.0.0.5", "203.0.113.20"}, false},
      {"socks4", {"169.254.169.254", "203.0.113.20"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + ", first answer " + c.answers[0]);
    RebindingResolver resolver("rebind.test", c.answers);
    testsupport::SocksServer proxy(
        [](testsupport::RawConnection& connection, const testsupport::SocksRequest&, size_t index) {
          connection.readRequest();
          connection.send(index == 0 ? redirectTo("http://rebind.test/", 302)
                                     : targetAnswer(false));
        });
    testsupport::PluginRunOptions options;
    options.env = {"http_proxy=" + proxy.url(c.scheme)};

    auto run = testsupport::runPlugin(envelope(kGateway), options);

    const auto requests = proxy.requests();
    EXPECT_EQ(resolver.addressQueries(), 1);
    if (c.followed) {
      ASSERT_EQ(requests.size(), 2u) << run.out;
      EXPECT_FALSE(requests[1].byName);
      EXPECT_EQ(requests[1].destination, c.answers[0]);
      EXPECT_NE(run.out.find("AKIA-SECRET-ROLE-CRED"), std::string::npos) << run.out;
    } else {
      ASSERT_EQ(requests.size(), 1u) << requests.back().destination;
      EXPECT_EQ(run.out, kTransportError);
    }
  }
}

// A target pinned to its checked address is still reached by its name: TLS checks the
// certificate against the name (and sends it), not against the address the proxy connects to.
TEST(SocksPinning, AnHttpsTargetIsStillVerifiedByItsName) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  for (const bool rightName : {true, false}) {
    SCOPED_TRACE(rightName ? "certificate for localhost" : "certificate for other.example");
    testsupport::TestGateway target(rightName ? testsupport::localhostTls()
                                              : testsupport::otherHostTls());
    // The target's answer, without the head that targetAnswer adds.
    const std::string answer = targetAnswer(false);
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    target.handle("GET", "/latest", [&body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    });
    const std::string location = "https://localhost:" + std::to_string(target.port()) + "/latest";
    testsupport::SocksServer proxy([&location](testsupport::RawConnection& connection,
                                               const testsupport::SocksRequest& request,
                                               size_t index) {
      if (index > 0) {
        connection.relay(request.destination, request.port);
        return;
      }
      connection.readRequest();
      connection.send(redirectTo(location, 302));
    });
    testsupport::PluginRunOptions options;
    options.env = {"all_proxy=" + proxy.url("socks5"), "SSL_CERT_FILE=" + testsupport::testCAFile(),
                   "SSL_CERT_DIR"};

    auto run = testsupport::runPlugin(envelope("http://127.0.0.1:8080"), options);

    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u) << run.out;
    EXPECT_EQ(requests[1].destination, "127.0.0.1");
    EXPECT_EQ(requests[1].port, target.port());
    if (rightName) {
      EXPECT_NE(run.out.find("AKIA-SECRET-ROLE-CRED"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, kTransportError);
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
