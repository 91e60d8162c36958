// Entry of epay-sandbox: reads flags, makes the missing keys, serves until SIGINT or SIGTERM.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "keys.h"
#include "platform/json.h"
#include "sandbox.h"
#include "stop_signals.h"
#ifdef _WIN32
#include "windows_files.h"
#endif

namespace {

// Turns the command line into settings, fills in whatever keys were not given, and runs the
// gateway until a stop signal. Made keys go to files whose paths are collected on the way and
// printed in one JSON line, so that a calling program can find them. The temporary directory for
// those files is recorded in a global, because both the normal end of main and fail() have to
// remove it. The order in main matters: stop signals are blocked before the gateway starts its
// threads, and the JSON line is printed only after start() has succeeded.
constexpr unsigned kRsaBits = 2048;
constexpr size_t kMerchantKeyBytes = 16;

constexpr const char* kUsage =
    "usage: epay-sandbox [--port N] [--pid ID] [--key KEY] [--merchant-public-key FILE]\n"
    "                    [--gateway-private-key FILE] [--key-dir DIR]\n"
    "                    [--notify-method get|form|json] [--redelivery SECONDS,...]\n"
    "Serves an Epay gateway on 127.0.0.1 until SIGINT or SIGTERM, and prints one JSON line\n"
    "with its URL, port and merchant credentials once it accepts connections.\n"
    "  --port N                    port to listen on; 0 (the default) picks a free one\n"
    "  --pid ID                    merchant id (default 1001)\n"
    "  --key KEY                   V1 merchant MD5 key (default: random)\n"
    "  --merchant-public-key FILE  checks V2 order requests (default: a new pair is made)\n"
    "  --gateway-private-key FILE  signs V2 notifications (default: a new pair is made)\n"
    "  --key-dir DIR               where made keys are written (default: a temporary\n"
    "                              directory, removed on exit)\n"
    "  --notify-method M           how notifications are delivered unless a payment asks\n"
    "                              otherwise: get (the default: the parameters in the query\n"
    "                              string), form (POSTed form) or json (POSTed JSON object)\n"
    "  --redelivery SECONDS,...    waits before each repeated delivery of a notification not\n"
    "                              answered with \"success\" (default 1,2,4,8,16; none: never)\n";

// The optional members tell a flag that was not given from one with a value: unset keys are made,
// and unset waits leave the default in SandboxSettings alone.
struct Flags {
  int port = 0;
  std::string pid = "1001";
  std::optional<std::string> key;
  std::optional<std::string> merchantPublicKeyFile;
  std::optional<std::string> gatewayPrivateKeyFile;
  std::optional<std::string> keyDir;
  sandbox::NotifyMethod notifyMethod = sandbox::NotifyMethod::Get;
  std::optional<std::vector<std::chrono::milliseconds>> redeliveryDelays;
};

// A temporary directory of made keys, removed on every way out.
std::optional<std::string> temporaryKeyDir;

void removeTemporaryKeys() {
  if (!temporaryKeyDir) return;
  // With an error code the call reports failure without throwing, so a directory that cannot be
  // removed does not keep the program from ending.
  std::error_code ignored;
  std::filesystem::remove_all(*temporaryKeyDir, ignored);
  temporaryKeyDir.reset();
}

// std::exit does not unwind main, so the temporary keys have to be removed here. Status 2 is used
// for mistakes on the command line, 1 for failures while running.
[[noreturn]] void fail(const std::string& message, int status = 1) {
  removeTemporaryKeys();
  std::cerr << "epay-sandbox: " << message << "\n";
  std::exit(status);
}

// "1,2.5,4" as waits in milliseconds; "none" as no waits at all.
std::optional<std::vector<std::chrono::milliseconds>> parseDelays(const std::string& text) {
  constexpr double kMaxSeconds = 24 * 3600;
  std::vector<std::chrono::milliseconds> delays;
  // An empty list inside the optional means no repeats; nullopt is kept for text that cannot be
  // read.
  if (text == "none") return delays;
  size_t start = 0;
  // The comparison includes the end so that an empty last piece is still looked at: for "1," the
  // second round starts at 2, equal to the size, finds no digits and refuses the text. After a
  // proper last piece, start is size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = std::min(text.find(',', start), text.size());
    double seconds = -1;
    auto [stop, error] = std::from_chars(text.data() + start, text.data() + end, seconds);
    // The negated comparison also refuses NaN, which from_chars can read and which fails every
    // ordering test.
    if (error != std::errc() || stop != text.data() + end || !(seconds >= 0) ||
        seconds > kMaxSeconds) {
      return std::nullopt;
    }
    // Fractions of a millisecond are cut off: 2.5 becomes 2500 ms and 0.0004 becomes 0.
    delays.emplace_back(static_cast<int64_t>(seconds * 1000));
    start = end + 1;
  }
  return delays;
}

Flags parseFlags(int argc, char** argv) {
  Flags flags;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--help" || name == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    // Each flag except help takes a value, so a last argument standing alone is an error whatever
    // its name is.
    if (i + 1 >= args.size()) fail("missing value or unknown flag " + name + "\n" + kUsage, 2);
    // Stepping over the value here makes the loop go on with the next flag. A value is taken as it
    // stands, even if it begins with dashes.
    const std::string& value = args[++i];
    if (name == "--port") {
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), flags.port);
      // from_chars stops quietly at the first character that is no digit, so the end is compared
      // too; otherwise "80x" would pass as 80.
      if (error != std::errc() || end != value.data() + value.size() || flags.port < 0 ||
          flags.port > 65535) {
        fail("--port takes a number from 0 to 65535", 2);
      }
    } else if (name == "--pid") {
      flags.pid = value;
    } else if (name == "--key") {
      flags.key = value;
    } else if (name == "--merchant-public-key") {
      flags.merchantPublicKeyFile = value;
    } else if (name == "--gateway-private-key") {
      flags.gatewayPrivateKeyFile = value;
    } else if (name == "--key-dir") {
      flags.keyDir = value;
    } else if (name == "--notify-method") {
      auto method = sandbox::notifyMethodNamed(value);
      if (!method) fail("--notify-method takes get, form or json", 2);
      flags.notifyMethod = *method;
    } else if (name == "--redelivery") {
      flags.redeliveryDelays = parseDelays(value);
      if (!flags.redeliveryDelays) {
        fail("--redelivery takes waits in seconds separated by commas, or none", 2);
      }
    } else {
      fail("unknown flag " + name + "\n" + kUsage, 2);
    }
  }
  return flags;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Private keys are written readable by the owner only.
void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot write " + path);
  size_t done = 0;
  // write may take only a part of the text, so the loop goes on from the first byte not yet
  // written.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) fail("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

sandbox::RsaKeyPairPem makeKeyPair() {
  auto pair = sandbox::generateRsaKeyPair(kRsaBits);
  if (!pair) fail(pair.error());
  return std::move(*pair);
}

// The directory for made keys: the given one, or a new temporary one to remove on exit.
std::string keyDirectory(const Flags& flags) {
  if (flags.keyDir) return *flags.keyDir;
#ifdef _WIN32
  const char* base = std::getenv("TEMP");
#else
  const char* base = std::getenv("TMPDIR");
#endif
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/epay-sandbox.XXXXXX";
  // mkdtemp replaces the six X characters in place, so afterwards the pattern holds the real
  // directory name.
  if (!::mkdtemp(pattern.data())) fail("cannot make a temporary directory under " + pattern);
  // Recording the path is what marks it for removal. A directory from --key-dir returns earlier
  // and is therefore never deleted.
  temporaryKeyDir = pattern;
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags = parseFlags(argc, argv);

  // Comes before start() creates threads, since a new POSIX thread inherits the signal mask of the
  // thread that makes it.
  const sandbox::StopSignals stopSignals = sandbox::blockStopSignals();

  sandbox::SandboxSettings settings{.pid = flags.pid, .notifyMethod = flags.notifyMethod};
  if (flags.redeliveryDelays) settings.redeliveryDelays = *flags.redeliveryDelays;
  if (flags.key) {
    settings.key = *flags.key;
  } else {
    auto key = sandbox::randomHex(kMerchantKeyBytes);
    if (!key) fail(key.error());
    settings.key = *key;
  }

  std::optional<std::string> dir;
  std::vector<std::pair<std::string, std::string>> keyFiles;  // ready-line member, path
  auto madeFile = [&](const std::string& member, const std::string& name, const std::string& text,
                      mode_t mode) {
    // The directory is chosen when the first file is written and reused after that; with both key
    // files given, none is made.
    if (!dir) dir = keyDirectory(flags);
    std::string path = *dir + "/" + name;
    writeFile(path, text, mode);
    keyFiles.emplace_back(member, path);
  };
  // With a given public key the private half is unknown here, so only the public file is listed in
  // the ready line.
  if (flags.merchantPublicKeyFile) {
    settings.merchantPublicKey = readFile(*flags.merchantPublicKeyFile);
    keyFiles.emplace_back("merchantPublicKeyFile", *flags.merchantPublicKeyFile);
  } else {
    auto merchant = makeKeyPair();
    settings.merchantPublicKey = merchant.publicPem;
    madeFile("merchantPrivateKeyFile", "merchant_private.pem", merchant.privatePem, 0600);
    madeFile("merchantPublicKeyFile", "merchant_public.pem", merchant.publicPem, 0644);
  }
  if (flags.gatewayPrivateKeyFile) {
    settings.gatewayPrivateKey = readFile(*flags.gatewayPrivateKeyFile);
  } else {
    auto gateway = makeKeyPair();
    // The private half stays in memory; only the public half, which a merchant needs to check V2
    // notifications, is written out.
    settings.gatewayPrivateKey = gateway.privatePem;
    madeFile("gatewayPublicKeyFile", "gateway_public.pem", gateway.publicPem, 0644);
  }

  // Copied now because the settings are moved into the gateway and the ready line still needs the
  // key.
  std::string merchantKey = settings.key;
  auto gateway = sandbox::EpaySandbox::create(std::move(settings));
  if (!gateway) fail(gateway.error());
  auto port = (*gateway)->start(flags.port);
  if (!port) fail(port.error());

  platform::JsonWriter ready;
  ready.beginObject();
  ready.key("url");
  ready.string((*gateway)->url());
  ready.key("port");
  ready.integer(*port);
  ready.key("pid");
  ready.string(flags.pid);
  ready.key("key");
  ready.string(merchantKey);
  for (const auto& [member, path] : keyFiles) {
    ready.key(member);
    ready.string(path);
  }
  ready.endObject();
  // std::endl flushes, so a program reading this through a pipe gets the line at once.
  std::cout << ready.text() << std::endl;

  sandbox::awaitStopSignal(stopSignals);
  (*gateway)->stop();
  removeTemporaryKeys();
  return 0;
}
