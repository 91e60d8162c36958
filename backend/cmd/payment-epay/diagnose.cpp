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
#include "platform/proxy_settings.h"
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

// The report: one line per step, "ok", "FAIL", "warn" or "skip" first, details indented below.
// Every text passes through one redaction (the proxies' credentials, and the user information of
// any URL, as "***") and one escaping of control bytes and invalid UTF-8: much of it comes from
// the gateway, the proxy, the environment or the HTTP library's messages, and none of it may
// show a password or move the operator's terminal.
class Report {
 public:
  Report() : credentials_(platform::proxyCredentials()) {}

  void pass(std::string_view step, std::string_view text) { line("ok    ", step, text); }
  void fail(std::string_view step, std::string_view text) {
    line("FAIL  ", step, text);
    if (failedStep_.empty()) failedStep_ = step;
  }
  void warn(std::string_view step, std::string_view text) { line("warn  ", step, text); }
  void skip(std::string_view step, std::string_view why) { line("skip  ", step, why); }
  void detail(std::string_view text) {
    text_ += "        ";
    text_ += shown(text);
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
    text_ += shown(text);
    text_ += '\n';
  }

  std::string shown(std::string_view text) const {
    std::string redacted(text);
    for (const std::string& secret : credentials_) {
      for (size_t at; (at = redacted.find(secret)) != std::string::npos;) {
        redacted.replace(at, secret.size(), "***");
      }
    }
    return platform::escapeText(platform::maskUrlUserInfo(redacted));
  }

  std::vector<std::string> credentials_;
  std::string text_;
  std::string failedStep_;
};

// The proxy step; false when the proxy named for the gateway cannot be used at all, so that no
// later step can be reached.
bool reportProxy(Report& report, const platform::UrlParts& gateway,
                 const platform::HttpTrace& trace, std::string& proxyHost) {
  const std::optional<platform::EnvSetting> proxy = platform::proxySettingFor(gateway.scheme);
  if (!proxy) {
    report.pass("proxy", "none: no proxy variable is set for " + gateway.scheme);
    return true;
  }
  const std::string named = proxy->value + " (from " + proxy->name + ")";
  if (auto kind = platform::proxyKind(proxy->value); !kind) {
    report.fail("proxy", named + " cannot be used: " + kind.error());
    return false;
  }
  const bool refused = trace.curlCode == CURLE_COULDNT_RESOLVE_PROXY ||
                       (trace.proxyStatus != 0 && trace.proxyStatus != 200);
  if (!trace.usedProxy && !refused) {
    if (auto noProxy = platform::noProxySetting()) {
      report.pass("proxy", "none: " + noProxy->name + " (" + noProxy->value + ") names " +
                               gateway.host + ", though " + proxy->name + " is set");
    } else {
      report.pass("proxy", named + ": the exchange ended before it reached the proxy");
    }
    return true;
  }
  if (auto target = platform::readUrlTarget(proxy->value)) {
    proxyHost = platform::bareHost(target->host);
  }
  if (trace.curlCode == CURLE_COULDNT_RESOLVE_PROXY) {
    report.fail("proxy", named + ": its name does not resolve");
  } else if (trace.proxyStatus == 407 || trace.proxyStatus == 401) {
    report.fail("proxy", named + " refused the tunnel with " + std::to_string(trace.proxyStatus) +
                             ": the credentials in the proxy's URL are missing or wrong");
  } else if (trace.proxyStatus != 0 && trace.proxyStatus != 200) {
    report.fail("proxy",
                named + " refused the tunnel with status " + std::to_string(trace.proxyStatus));
  } else {
    report.pass("proxy", named);
  }
  return true;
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
  // After a redirect, a name the exchange could not resolve is the redirect target's.
  if (trace.redirects == 0 && (trace.curlCode == CURLE_COULDNT_RESOLVE_HOST ||
                               trace.curlCode == CURLE_COULDNT_RESOLVE_PROXY)) {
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
    if (certificate.problems.empty()) continue;
    const std::string who = certificate.depth == 0 ? "certificate for " + host
                                                   : "certificate of " + certificate.subject;
    if (certificate.expired) return who + " expired on " + certificate.validTo;
    if (certificate.notYetValid) return who + " is valid only from " + certificate.validFrom;
    if (certificate.nameMismatch) {
      return "the certificate is for " +
             (certificate.names.empty() ? certificate.subject : joined(certificate.names, ", ")) +
             ", not " + host;
    }
    if (certificate.untrustedIssuer) {
      return who + " is issued by " + certificate.issuer + ", which the CA store (" +
             (trace.caOrigin.empty() ? std::string("none found") : trace.caOrigin) +
             ") does not hold";
    }
    std::string reasons = certificate.problems;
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
                  const platform::Expected<platform::HttpResponse>& answer,
                  const platform::HttpTrace& trace) {
  if (!answer || answer->bodyError) {
    report.fail("HTTP", "GET " + url + ": " + (answer ? *answer->bodyError : answer.error()));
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

// A later hop failed after the gateway answered with a redirect: the gateway's own steps
// passed (it answered), and the failure is the redirect's, whatever step of the new hop it was.
void reportRedirectFailure(Report& report, const std::string& gatewayUrl, bool viaProxy,
                           bool https, const platform::HttpTrace& trace,
                           const std::string& failure) {
  const std::string answered = ": the gateway answered with a redirect";
  report.pass("TCP", std::string("connected") + (viaProxy ? " (the proxy)" : "") + answered);
  if (https) {
    report.pass("TLS", "handshake done" + answered);
  } else {
    report.skip("TLS", "the gateway is plain http");
  }
  std::string why = failure;
  if (trace.curlCode == CURLE_COULDNT_CONNECT && trace.systemError != 0) {
    why = "cannot connect: " + connectFailure(trace.systemError);
  }
  // A target that cannot be read was never reached: the URL of the exchange is still the last.
  const std::string target =
      trace.curlCode == CURLE_URL_MALFORMAT ? "a URL that cannot be read" : trace.finalUrl;
  report.fail("redirect", "GET " + gatewayUrl + " was redirected (" +
                              std::to_string(trace.redirects) + " time(s)) to " + target +
                              ", which failed: " + why);
}

// Protocol V1 puts the merchant key in the query of every order query: over plain http any
// proxy or network hop on the way can read it. The merchant may choose so; the operator is told.
void warnOfKeyInClear(Report& report, const sdk::Config& config, const platform::UrlParts& url) {
  if (url.scheme != "http" || plugins::epayVersion(config) != "0") return;
  report.warn("gateway",
              "protocol V1 over plain http: the merchant key travels in clear in every order "
              "query, readable by any proxy or network hop on the way; an https gateway keeps it "
              "private");
}

}  // namespace

bool runDiagnosis(platform::ByteReader& input, platform::ByteWriter& output,
                  void (*envelopeRead)()) {
  Report report;
  auto envelope = plugins::readEnvelope(input);
  if (envelopeRead != nullptr) envelopeRead();
  if (!envelope) {
    report.fail("envelope", "not a readable request envelope: " + envelope.error());
    report.writeTo(output);
    return false;
  }
  // The configuration as every operation reads it (what validate_config answers); when it is
  // refused, the way to its gateway is still worth checking, if its URL can be read.
  auto config = plugins::readEpayConfig(envelope->Config);
  if (config) {
    report.pass("configuration", "valid");
  } else {
    report.fail("configuration", config.error().text());
  }
  auto gateway = config ? sdk::Outcome<std::string>(std::string(config->gateway))
                        : plugins::epayGateway(envelope->Config);
  auto url = gateway ? platform::splitURL(*gateway) : std::nullopt;
  if (!gateway || !url) {
    // Without a gateway URL there is nothing to reach; the configuration step said why.
    report.writeTo(output);
    return false;
  }
  warnOfKeyInClear(report, envelope->Config, *url);

  // One request to the base URL with nothing of the merchant's: the same client, TLS profile,
  // CA store, proxy and redirect rules as every exchange.
  platform::HttpClient client(plugins::gatewayClientOptions());
  platform::HttpTrace trace;
  const platform::HttpRequest request{.method = "GET", .url = *gateway, .trace = &trace};
  const auto answer = client.send(platform::Context{}, request);

  std::string proxyHost;
  const bool proxyUsable = reportProxy(report, *url, trace, proxyHost);
  reportCaStore(report, *url, trace);
  const bool viaProxy = !proxyHost.empty();
  const bool https = url->scheme == "https";
  const std::string host(platform::bareHost(url->host));
  const bool tunnelRefused = trace.proxyStatus != 0 && trace.proxyStatus != 200;
  if (!proxyUsable) {
    report.skip("name", "no usable proxy");
  } else if (!reportName(report, viaProxy ? proxyHost : host, viaProxy, trace)) {
    report.skip("TCP", "no address to connect to");
  } else if (!answer && trace.redirects > 0) {
    reportRedirectFailure(report, *gateway, viaProxy, https, trace, answer.error());
  } else if (!reportConnection(report, viaProxy, trace)) {
    report.skip(https ? "TLS" : "HTTP", "no connection");
  } else if (tunnelRefused) {
    report.skip(https ? "TLS" : "HTTP", "no tunnel to the gateway");
  } else if (https && !reportTls(report, host, trace)) {
    report.skip("HTTP", "no TLS session");
  } else {
    if (!https) report.skip("TLS", "the gateway is plain http");
    reportAnswer(report, *gateway, answer, trace);
  }
  return report.writeTo(output) && report.passed();
}

}  // namespace cmd
