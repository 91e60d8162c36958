// The options an operator gives: the version line and the usage.
#include "command_line.h"

#include <curl/curl.h>
#include <mbedtls/build_info.h>

#include <string_view>

namespace cmd {

namespace {

// The platform, as the release archives name it.
#if defined(_WIN32)
constexpr const char* kPlatform = "windows-x86_64";
#elif defined(__aarch64__)
constexpr const char* kPlatform = "linux-aarch64";
#else
// Taken by every target that is neither Windows nor 64-bit ARM, so a further platform needs its
// own branch above this one.
constexpr const char* kPlatform = "linux-x86_64";
#endif

}  // namespace

Command parseCommandLine(int argc, const char* const* argv) {
  // Both tests must precede the string_view below, which may not be built from a null pointer; the
  // count is tested first, so argv[1] is not read when argc is 0.
  if (argc < 2 || argv[1] == nullptr) return Command::Serve;
  const std::string_view first = argv[1];
  // The match is exact and looks at argv[1] alone: "--version=1", "-h" or "--help" in second place
  // all end in Serve.
  if (first == "--version") return Command::Version;
  if (first == "--help") return Command::Help;
  if (first == "--diagnose") return Command::Diagnose;
  return Command::Serve;
}

std::string versionLine() {
  // The release's version opens the line as one text, so that `strings` finds it too.
  std::string line = "payment-epay " PAYMENT_EPAY_VERSION " (";
  line += kPlatform;
  // Asks the curl library in use at run time, while the Mbed TLS version below is fixed by its
  // header at compile time. The record is curl's own static data and is not freed here.
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  line += "; curl ";
  line += curl->version;
#ifdef _WIN32
  line += " with Schannel";
#endif
  line += ", Mbed TLS " MBEDTLS_VERSION_STRING;
  // Null when curl was built without c-ares; appending it then would be undefined, so the part is
  // left out.
  if (curl->ares != nullptr) {
    line += ", c-ares ";
    line += curl->ares;
  }
  line += ")\n";
  return line;
}

std::string helpText() {
  // Adjacent literals join into one string. The options named here must stay in step with
  // parseCommandLine.
  return "usage: payment-epay [--version | --help | --diagnose]\n"
         "\n"
         "The Epay (易支付) payment plug-in of a host application. The host starts it once per\n"
         "operation with no argument, writes one JSON request envelope to its standard input and\n"
         "reads one JSON response envelope from its standard output.\n"
         "\n"
         "  --version   print the version and the libraries it is built with\n"
         "  --help      print this text\n"
         "  --diagnose  read an envelope as a host sends it and check, one step at a time, that\n"
         "              the gateway of its \"config\" can be reached: proxy, CA store, name, TCP,\n"
         "              TLS, HTTP. Prints a report; exit status 0 when every step passed, 1\n"
         "              otherwise. Of the configuration, only the gateway URL is used or shown.\n"
         "\n"
         "The host guide (docs/host-guide.md beside the executable in the release archive) describes\n"
         "the envelopes, every operation and every response code.\n";
}

}  // namespace cmd
