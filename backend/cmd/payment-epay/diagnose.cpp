// The operator's diagnosis: one traced exchange with the gateway's base URL, reported step by step.
#include "diagnose.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "payment-plugins/epay.h"
#include "payment-plugins/rpc_runner.h"
#include "platform/http_client.h"
#include "platform/resolver.h"
#include "platform/text.h"
#include "platform/url.h"

namespace cmd {

namespace {

using std::chrono::microseconds;

// The resolver's share of an exchange: what a name lookup of the report may take.
constexpr std::chrono::milliseconds kResolveLimit{10000};

std::string milliseconds(microseconds time) {
  return std::to_string((time.count() + 500) / 1000) + " ms";
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// The report: one line per step, "ok", "FAIL" or "skip" first, details indented below.
class Report {
 public:
  void pass(std::string_view step, std::string_view text) { line("ok    ", step, text); }
  void fail(std::string_view step, std::string_view text) {
    line("FAIL  ", step, text);
    if (failedStep_.empty()) failedStep_ = step;
  }
  void skip(std::string_view step, std::string_view why) { line("skip  ", step, why); }
  void detail(std::string_view text) {
    text_ += "        ";
    text_ += text;
    text_ += '\n';
  }
  bool passed() const { return failedStep_.empty(); }

  bool writeTo(platform::ByteWriter& output) {
    text_ += passed() ? "all steps passed\n"
                      : "the exchange fails at: " + failedStep_ + "\n";
    return output.write(text_).has_value();
  }

 private:
  void line(std::string_view mark, std::string_view step, std::string_view text) {
    text_ += mark;
    text_ += step;
    text_ += ": ";
    text_ += text;
    text_ += '\n';
  }

  std::string text_;
  std::string failedStep_;
};

// A proxy URL with any password replaced, for the report.
std::string withoutPassword(std::string_view proxy) {
  const size_t at = proxy.rfind('@');
  const size_t scheme = proxy.find("://");
  const size_t userStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  if (at == std::string_view::npos || at < userStart) return std::string(proxy);
  const size_t colon = proxy.find(':', userStart);
  if (colon == std::string_view::npos || colon > at) return std::string(proxy);
  return std::string(proxy.substr(0, colon + 1)) + "***" + std::string(proxy.substr(at));
}

// The variable that names a proxy for `scheme`, by the HTTP stack's rules: <scheme>_proxy in
// lower case, then in upper case (never HTTP_PROXY), then all_proxy and ALL_PROXY. Empty when
// none is set.
std::string proxyVariableFor(const std::string& scheme) {
  std::vector<std::string> names = {scheme + "_proxy"};
  if (scheme != "http") {
    names.push_back(platform::asciiUpper(scheme) + "_PROXY");
  }
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0') return name;
  }
  return {};
}

const char* noProxyVariable() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return name;
  }
  return nullptr;
}

// The host of a URL without the brackets of an IPv6 literal.
std::string bareHost(const platform::UrlParts& url) {
  std::string host = url.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return host;
}

void reportProxy(Report& report, const platform::UrlParts& gateway,
                 const platform::HttpTrace& trace, std::string& proxyHost) {
  const std::string variable = proxyVariableFor(gateway.scheme);
  if (variable.empty()) {
    report.pass("proxy", "none: no proxy variable is set for " + gateway.scheme);
    return;
  }
  const std::string proxy = std::getenv(variable.c_str());
  const bool refused = trace.curlCode == CURLE_COULDNT_RESOLVE_PROXY ||
                       (trace.proxyStatus != 0 && trace.proxyStatus != 200);
  if (!trace.usedProxy && !refused) {
    const char* noProxy = noProxyVariable();
    report.pass("proxy", "none: " + std::string(noProxy ? noProxy : "no_proxy") + " (" +
                             (noProxy ? std::getenv(noProxy) : "") + ") names " + gateway.host +
                             ", though " + variable + " is set");
    return;
  }
  const std::string shown = withoutPassword(proxy);
  if (auto parts = platform::splitURL(proxy.find("://") == std::string::npos ? "http://" + proxy : proxy)) {
    proxyHost = bareHost(*parts);
  }
  if (trace.curlCode == CURLE_COULDNT_RESOLVE_PROXY) {
    report.fail("proxy", shown + " (from " + variable + "): its name does not resolve");
  } else if (trace.proxyStatus == 407 || trace.proxyStatus == 401) {
    report.fail("proxy", shown + " (from " + variable + ") refused the tunnel with " +
                             std::to_string(trace.proxyStatus) +
                             ": the credentials in the proxy's URL are missing or wrong");
  } else if (trace.proxyStatus != 0 && trace.proxyStatus != 200) {
    report.fail("proxy", shown + " (from " + variable + ") refused the tunnel with status " +
                             std::to_string(trace.proxyStatus));
  } else {
    report.pass("proxy", shown + " (from " + variable + ")");
  }
}

void reportCaStore(Report& report, const platform::UrlParts& gateway,
                   const platform::HttpTrace& trace) {
#ifdef _WIN32
  (void)gateway;
  (void)trace;
  report.pass("CA store", "the Windows certificate store");
#else
  if (!trace.caProblem.empty()) {
    const std::string text = trace.caOrigin + ": " + trace.caProblem;
    if (gateway.scheme == "https") {
      report.fail("CA store", text);
    } else {
      report.pass("CA store", text + "; an http gateway needs none");
    }
  } else if (trace.caCertificates > 0) {
    report.pass("CA store", trace.caOrigin + " (" + std::to_string(trace.caCertificates) +
                                (trace.caCertificates == 1 ? " certificate)" : " certificates)"));
  } else if (gateway.scheme == "https") {
    report.fail("CA store", "no CA store found: looked in " + joined(trace.caLooked, ", ") +
                                " (install the distribution's CA certificates, or set "
                                "SSL_CERT_FILE)");
  } else {
    report.pass("CA store", "none found (looked in " + joined(trace.caLooked, ", ") +
                                "); an http gateway needs none");
  }
#endif
}

// The name that the plug-in resolves: the proxy's when one is used, else the gateway's.
bool reportName(Report& report, const std::string& host, bool isProxy,
                const platform::HttpTrace& trace) {
  const std::string what = isProxy ? "the proxy " + host : host;
  auto resolution = platform::resolveHost(host, kResolveLimit);
  if (!resolution) {
    report.fail("name", what + " does not resolve: " + resolution.error());
    return false;
  }
  if (trace.curlCode == CURLE_COULDNT_RESOLVE_HOST ||
      trace.curlCode == CURLE_COULDNT_RESOLVE_PROXY) {
    report.fail("name", what + " has " + joined(resolution->addresses, ", ") +
                            " here, but the exchange could not resolve it: " + trace.failure);
    return false;
  }
  report.pass("name", what + " has " + joined(resolution->addresses, ", ") + " (" +
                          milliseconds(resolution->took) + ")");
  return true;
}

// Why a connection failed, in the words of the C library on every system.
std::string connectFailure(long code) {
#ifdef _WIN32
  switch (code) {
    case WSAECONNREFUSED: return "Connection refused";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAEHOSTUNREACH: return "No route to host";
    default: return "system error " + std::to_string(code);
  }
#else
  return std::strerror(static_cast<int>(code));
#endif
}

bool reportConnection(Report& report, bool viaProxy, const platform::HttpTrace& trace) {
  // curl forgets the peer of a connection that failed after it was made (in TLS, say).
  std::string peer;
  if (!trace.peerAddress.empty()) {
    peer = trace.peerAddress.find(':') != std::string::npos
               ? "[" + trace.peerAddress + "]:" + std::to_string(trace.peerPort)
               : trace.peerAddress + ":" + std::to_string(trace.peerPort);
  }
  if (trace.connected.count() > 0) {
    report.pass("TCP", "connected" + (peer.empty() ? "" : " to " + peer) +
                           (viaProxy ? " (the proxy)" : "") + " (" +
                           milliseconds(trace.connected) + ")");
    return true;
  }
  std::string why = trace.failure;
  if (trace.curlCode == CURLE_COULDNT_CONNECT && trace.systemError != 0) {
    why = connectFailure(trace.systemError);
  } else if (trace.curlCode == CURLE_OPERATION_TIMEDOUT) {
    why = "no connection within " + milliseconds(trace.total);
  }
  report.fail("TCP", "cannot connect" + std::string(viaProxy ? " to the proxy" : "") +
                         (peer.empty() ? "" : " to " + peer) + ": " + why);
  return false;
}

// Why the check refused the peer's certificates, in words an operator can act on.
std::string certificateRefusal(const platform::HttpTrace& trace, const std::string& host) {
  for (const platform::TlsCertificate& certificate : trace.chain) {
    const std::string& problems = certificate.problems;
    if (problems.empty()) continue;
    const std::string who = certificate.depth == 0 ? "certificate for " + host
                                                   : "certificate of " + certificate.subject;
    if (problems.find("expired") != std::string::npos) {
      return who + " expired on " + certificate.validTo;
    }
    if (problems.find("future") != std::string::npos) {
      return who + " is valid only from " + certificate.validFrom;
    }
    if (problems.find("Common Name") != std::string::npos ||
        problems.find("CN") != std::string::npos) {
      return "the certificate is for " +
             (certificate.names.empty() ? certificate.subject : joined(certificate.names, ", ")) +
             ", not " + host;
    }
    if (problems.find("not correctly signed by the trusted CA") != std::string::npos) {
      return who + " is issued by " + certificate.issuer +
             ", which the CA store (" +
             (trace.caOrigin.empty() ? std::string("none found") : trace.caOrigin) +
             ") does not hold";
    }
    std::string reasons = problems;
    for (char& c : reasons) {
      if (c == '\n') c = ';';
    }
    return who + " is refused: " + reasons;
  }
  return "the handshake failed: " + trace.failure;
}

bool reportTls(Report& report, const std::string& host, const platform::HttpTrace& trace) {
  if (trace.tlsDone.count() > 0) {
    std::string text = trace.tlsVersion.empty() ? std::string("handshake done")
                                                : trace.tlsVersion + ", " + trace.tlsSuite;
    report.pass("TLS", text + " (" + milliseconds(trace.tlsDone - trace.connected) + ")");
    for (const platform::TlsCertificate& certificate : trace.chain) {
      report.detail("certificate " + std::to_string(certificate.depth) + ": " +
                    certificate.subject + ", issued by " + certificate.issuer + ", valid " +
                    certificate.validFrom + " to " + certificate.validTo);
    }
    if (!trace.chain.empty()) report.detail("the name " + host + " matched");
    return true;
  }
  report.fail("TLS", certificateRefusal(trace, host));
  for (const platform::TlsCertificate& certificate : trace.chain) {
    report.detail("certificate " + std::to_string(certificate.depth) + ": " +
                  certificate.subject + ", issued by " + certificate.issuer + ", valid " +
                  certificate.validFrom + " to " + certificate.validTo +
                  (certificate.names.empty() ? "" : ", for " + joined(certificate.names, ", ")));
  }
  return false;
}

void reportAnswer(Report& report, const std::string& url,
                  const std::expected<platform::HttpResponse, platform::HttpFailure>& answer,
                  const platform::HttpTrace& trace) {
  if (!answer || answer->bodyError) {
    report.fail("HTTP", "GET " + url + ": " + (answer ? *answer->bodyError : answer.error().text));
    return;
  }
  std::string text = "GET " + url + " answered " + std::to_string(answer->status);
  if (!trace.contentType.empty()) text += ", " + trace.contentType;
  if (trace.redirects > 0) {
    text += ", after " + std::to_string(trace.redirects) + " redirect(s) to " + trace.finalUrl;
  }
  text += " (" + milliseconds(trace.total) + ")";
  if (answer->status == 407) {
    report.fail("HTTP", text + ": the proxy asks for credentials");
    return;
  }
  report.pass("HTTP", text);
}

}  // namespace

bool runDiagnosis(platform::ByteReader& input, platform::ByteWriter& output) {
  Report report;
  auto envelope = plugins::readEnvelope(input);
  if (!envelope) {
    report.fail("envelope", "not a readable request envelope: " + envelope.error());
    report.writeTo(output);
    return false;
  }
  auto provider = plugins::NewEpayProvider(nullptr);
  auto valid = provider->ValidateConfig(envelope->Config);
  if (valid) {
    report.pass("configuration", "valid");
  } else {
    report.fail("configuration", valid.error().text());
  }
  auto gateway = plugins::epayGateway(envelope->Config);
  auto url = gateway ? platform::splitURL(*gateway) : std::nullopt;
  if (!gateway || !url) {
    // Without a gateway URL there is nothing to reach; its fault is the configuration's.
    if (valid && !gateway) report.fail("gateway", gateway.error().text());
    report.writeTo(output);
    return false;
  }

  // One request to the base URL with nothing of the merchant's: the same client, TLS profile,
  // CA store, proxy and redirect rules as every exchange.
  platform::HttpClient client(plugins::gatewayClientOptions());
  platform::HttpTrace trace;
  const platform::HttpRequest request{.method = "GET", .url = *gateway, .trace = &trace};
  const auto answer = client.send(platform::Context{}, request);

  std::string proxyHost;
  reportProxy(report, *url, trace, proxyHost);
  reportCaStore(report, *url, trace);
  const bool viaProxy = !proxyHost.empty();
  const bool https = url->scheme == "https";
  const bool tunnelRefused = trace.proxyStatus != 0 && trace.proxyStatus != 200;
  if (!reportName(report, viaProxy ? proxyHost : bareHost(*url), viaProxy, trace)) {
    report.skip("TCP", "no address to connect to");
  } else if (!reportConnection(report, viaProxy, trace)) {
    report.skip(https ? "TLS" : "HTTP", "no connection");
  } else if (tunnelRefused) {
    report.skip(https ? "TLS" : "HTTP", "no tunnel to the gateway");
  } else if (https && !reportTls(report, bareHost(*url), trace)) {
    report.skip("HTTP", "no TLS session");
  } else {
    if (!https) report.skip("TLS", "the gateway is plain http");
    reportAnswer(report, *gateway, answer, trace);
  }
  return report.writeTo(output) && report.passed();
}

}  // namespace cmd
