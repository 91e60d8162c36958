// HttpClient: one HTTP exchange per send(), on the static libcurl (HTTP/HTTPS, Mbed TLS, c-ares).
#include "platform/http_client.h"

#include "platform/address_scope.h"
#include "platform/ca_store.h"
#include "platform/proxy_settings.h"
#include "platform/resolver.h"
#include "platform/text.h"
#include "platform/tls_profile.h"
#include "platform/trust_lookup.h"
#include "platform/url.h"

#include <curl/curl.h>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

namespace {

constexpr std::string_view kCancelledText = "context canceled";
constexpr std::string_view kDeadlineText = "context deadline exceeded";
constexpr std::string_view kDowngradeText = "redirect from https to http refused";
constexpr std::string_view kScopeText = "redirect to a more private address refused";
constexpr std::string_view kUncheckedText =
    "redirect refused: the address its name resolves to could not be checked";
constexpr std::string_view kStatusLineText = "the answer's status line cannot be read";

// curl_global_init costs start-up time, so only a process that sends anything pays for it.
CURLcode initialiseCurlOnce() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

#ifdef _WIN32
// Windows looks environment names up without regard to case, so curl's lookup of http_proxy
// finds HTTP_PROXY too, which a CGI-style host may set from the Proxy: header of a request it
// serves. Every spelling but the lower-case one is taken out of the process's environment before
// an exchange, as curl ignores it on other systems.
void forgetUpperCaseHttpProxy() {
  constexpr std::string_view kName = "http_proxy";
  char* block = GetEnvironmentStringsA();
  if (block == nullptr) return;
  std::vector<std::string> spellings;
  std::optional<std::string> lowerCaseValue;
  for (const char* entry = block; *entry != '\0'; entry += std::string_view(entry).size() + 1) {
    std::string_view text(entry);
    const size_t equals = text.find('=', 1);  // names such as "=C:" begin with "="
    if (equals == std::string_view::npos) continue;
    std::string_view name = text.substr(0, equals);
    if (!equalsIgnoringAsciiCase(name, kName)) continue;
    spellings.emplace_back(name);
    if (name == kName) lowerCaseValue = std::string(text.substr(equals + 1));
  }
  FreeEnvironmentStringsA(block);
  if (spellings.empty() || (spellings.size() == 1 && lowerCaseValue)) return;
  for (const std::string& name : spellings) SetEnvironmentVariableA(name.c_str(), nullptr);
  if (lowerCaseValue) SetEnvironmentVariableA("http_proxy", lowerCaseValue->c_str());
}
#endif

bool isCancelled(const Context& ctx) {
  return ctx.cancelled != nullptr && ctx.cancelled->load(std::memory_order_relaxed);
}

bool isPastDeadline(const Context& ctx) {
  return ctx.deadline && std::chrono::steady_clock::now() >= *ctx.deadline;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// What the next header line curl hands over is: the status line of a head, a field of that
// head, or a line of the trailer section after a chunked body (which belongs to no head).
enum class HeadLine { Status, Field, Trailer };

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// A redirect target pinned to the address the plug-in resolved and checked for it: for
// `host`:`port`, curl connects (through the SOCKS proxy) to that address, named in `connectTo`
// (CURLOPT_CONNECT_TO), and resolves no name itself.
struct PinnedTarget {
  std::string host;
  long port = 0;
  HeaderList connectTo;
};

// The state of one exchange, shared with curl's callbacks.
struct Transfer {
  CURL* easy;
  const Context& ctx;
  size_t maxBodyBytes;
  HttpTrace* trace;
  // The client's limit for each connection to be ready (zero: none), and when the whole exchange
  // must end: what a name resolved by the plug-in for a redirect may take.
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::time_point::max();
  // Whether a connection of this exchange was made for an https URL, and whether a later one
  // for a plain http URL was then refused.
  bool usedHttps = false;
  bool refusedDowngrade = false;
  // The scope of the address the first request went to, once it is known, against which every
  // redirect is checked; and whether a redirect was refused for leading somewhere more private.
  std::optional<AddressScope> origin;
  bool refusedScope = false;
  // Whether a redirect was refused because curl was about to resolve its target's name where the
  // plug-in had not; or why the plug-in could not resolve it (the exchange then ends).
  bool refusedUnchecked = false;
  std::string redirectFailure;
  // Set once a socket of the current connection is open, until its request is ready: a name
  // that curl resolves then is the target's, which a SOCKS proxy of the client-resolving kinds
  // (socks4://, socks5://) has curl resolve itself.
  bool connecting = false;
  // The first Location of the head being received, as curl reads it; and the pin of the next
  // hop's target, when the plug-in resolved it.
  std::string location;
  std::optional<PinnedTarget> pinned;
  // What the next header line is, whether a status line was malformed, and the status of the
  // last well-formed one.
  HeadLine nextLine = HeadLine::Status;
  bool badStatusLine = false;
  int lineStatus = 0;
  // Set when the answer's head ended with a status below 100: curl reads no further, so the
  // head is all there is of the answer.
  bool stoppedAtHead = false;
  // Whether the head being received names a redirect target.
  bool headHasLocation = false;
  // Set once the head of the answer that curl will not follow any further has ended.
  bool finalHeadComplete = false;
  int status = 0;
  std::string body;
  bool bodyLimitReached = false;
  bool stoppedByContext = false;
};

// The status of a status line: "HTTP/1.x", one space, three digits, then the end of the line or
// a space and the reason. curl reads more than this (a status "2000" as 200, a tab for the space,
// other versions), and a status read from a malformed line must not decide whether an answer is
// a success. Three digits outside 100 to 599 are a status all the same, of no known class (RFC
// 9110 section 15), for the caller to refuse by its number.
std::optional<int> statusLineStatus(std::string_view line) {
  if (line.ends_with("\r\n")) line.remove_suffix(2);
  else if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.size() < 12 || !(line.starts_with("HTTP/1.0 ") || line.starts_with("HTTP/1.1 "))) {
    return std::nullopt;
  }
  std::string_view digits = line.substr(9);
  std::optional<int> status = readDigits(digits, 3);
  if (!status || (!digits.empty() && digits.front() != ' ')) return std::nullopt;
  return status;
}

std::string effectiveUrl(CURL* easy) {
  const char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return {};
  return url;
}

// The proxy that curl takes from the environment for a connection to `target` (the rules of
// proxy_settings.h): nothing when no variable names one or no_proxy names the target's host.
// Used only to decide where the plug-in resolves a redirect target itself; a misjudged kind is
// caught in onResolverStart, on what curl really does. A proxy URL curl cannot use counts as one
// that resolves names: curl connects nowhere through it.
std::optional<ProxyKind> environmentProxy(const UrlTarget& target) {
  if (auto noProxy = noProxySetting(); noProxy && noProxyNames(noProxy->value, target.host)) {
    return std::nullopt;
  }
  const std::optional<EnvSetting> proxy = proxySettingFor(target.scheme);
  if (!proxy) return std::nullopt;
  return proxyKind(proxy->value).value_or(ProxyKind::Http);
}

// Sets the limit for each connection to be ready; after a lookup the plug-in made for the next
// one, what is left of it.
void setConnectTimeout(Transfer& transfer, std::chrono::milliseconds spent) {
  if (transfer.connectTimeout.count() <= 0) return;
  const auto left = std::max<int64_t>((transfer.connectTimeout - spent).count(), 1);
  curl_easy_setopt(transfer.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left));
}

// Before curl follows a redirect: where the plug-in, not the proxy, resolves the target's name
// (a socks4:// or socks5:// proxy, whose request carries an address), the plug-in resolves it
// once, checks the address against the origin, and pins curl to that address for this target
// (CURLOPT_CONNECT_TO, which curl reads for each new connection), so that the SOCKS request
// carries the address checked and no other lookup happens in between. Any other target is
// checked as its connection opens. False when the redirect is refused or its name does not
// resolve. curl 8.14 reads options set here (a pointer stored, url.c create_conn) when it
// makes the next connection.
bool prepareRedirect(Transfer& transfer) {
  curl_easy_setopt(transfer.easy, CURLOPT_CONNECT_TO, static_cast<curl_slist*>(nullptr));
  transfer.pinned.reset();
  setConnectTimeout(transfer, std::chrono::milliseconds(0));

  const std::optional<std::string> next =
      followedUrl(effectiveUrl(transfer.easy), transfer.location);
  // A URL curl cannot read leads nowhere; an IP literal is checked as its connection opens.
  if (!next) return true;
  const auto target = readUrlTarget(*next);
  if (!target || ipTextScope(target->host)) return true;
  const std::optional<ProxyKind> kind = environmentProxy(*target);
  if (kind != ProxyKind::Socks4 && kind != ProxyKind::Socks5) return true;

  const auto start = std::chrono::steady_clock::now();
  std::string address;
  if (isLocalhostName(target->host)) {
    address = "127.0.0.1";  // as curl resolves such names, without asking
  } else {
    // The connection's share, within what is left of the exchange (an exchange without any
    // limit leaves it to the resolver's own tries, which end well within this).
    std::chrono::milliseconds limit = std::chrono::minutes(10);
    if (transfer.end != std::chrono::steady_clock::time_point::max()) {
      limit = std::min(
          limit, std::chrono::duration_cast<std::chrono::milliseconds>(transfer.end - start));
    }
    if (transfer.connectTimeout.count() > 0) limit = std::min(limit, transfer.connectTimeout);
    auto resolution = resolveHost(target->host, std::max(limit, std::chrono::milliseconds(1)));
    if (!resolution) {
      transfer.redirectFailure =
          "the redirect target's name does not resolve: " + resolution.error();
      return false;
    }
    for (const std::string& candidate : resolution->addresses) {
      if (kind == ProxyKind::Socks5 || candidate.find(':') == std::string::npos) {
        address = candidate;  // the first that the proxy's request can carry, as curl takes it
        break;
      }
    }
    if (address.empty()) {
      transfer.redirectFailure =
          "the redirect target's name has no IPv4 address for the SOCKS4 proxy";
      return false;
    }
  }
  const std::optional<AddressScope> scope = ipTextScope(address);
  if (!scope || !redirectMayReach(transfer.origin.value_or(AddressScope::Public), *scope)) {
    transfer.refusedScope = true;
    return false;
  }
  PinnedTarget pin{.host = target->host, .port = target->port, .connectTo = {}};
  const std::string port = std::to_string(target->port);
  const std::string literal =
      address.find(':') != std::string::npos ? "[" + address + "]" : address;
  const std::string entry = target->host + ":" + port + ":" + literal + ":" + port;
  pin.connectTo.reset(curl_slist_append(nullptr, entry.c_str()));
  if (!pin.connectTo ||
      curl_easy_setopt(transfer.easy, CURLOPT_CONNECT_TO, pin.connectTo.get()) != CURLE_OK) {
    transfer.redirectFailure = "cannot pin the redirect target to its checked address";
    return false;
  }
  transfer.pinned = std::move(pin);
  setConnectTimeout(transfer, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start));
  return true;
}

// Tracks heads one line at a time. A head that ends with a 1xx status, or with a 3xx status
// and a Location that curl follows, is not the answer; everything else is. The status is the
// one the head's status line holds, once that line has the form statusLineStatus wants. After
// a head that is not a 1xx, lines until the next request are trailers: read and ignored.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (transfer.nextLine == HeadLine::Trailer) return length;
  if (transfer.nextLine == HeadLine::Status) {
    transfer.nextLine = HeadLine::Field;
    // The TLS session can be read only while its connection is open.
    if (transfer.trace && transfer.trace->tlsVersion.empty()) {
      readTlsSession(transfer.easy, *transfer.trace);
    }
    std::optional<int> status = statusLineStatus(line);
    if (!status) {
      transfer.badStatusLine = true;
      return 0;  // a short count makes curl stop reading
    }
    transfer.lineStatus = *status;
    return length;
  }
  if (startsWithNoCase(line, "location:")) {
    // As curl takes it: the first Location of a 3xx head with a value, blanks trimmed.
    std::string_view value = line.substr(9);
    value = value.substr(0, value.find_first_of("\r\n"));
    const size_t first = value.find_first_not_of(" \t");
    value = first == std::string_view::npos
                ? std::string_view()
                : value.substr(first, value.find_last_not_of(" \t") - first + 1);
    const bool redirect = transfer.lineStatus >= 300 && transfer.lineStatus <= 399;
    if (redirect && !value.empty() && !transfer.headHasLocation) {
      transfer.headHasLocation = true;
      transfer.location = std::string(value);
    }
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    const int status = transfer.lineStatus;
    const bool interim = status >= 100 && status <= 199;
    const bool followed = status >= 300 && status <= 399 && transfer.headHasLocation;
    if (!interim && !followed && !transfer.finalHeadComplete) {
      transfer.finalHeadComplete = true;
      transfer.status = status;
    }
    // Before curl follows the redirect: its target is checked, and pinned, where the plug-in
    // resolves its name. A short count ends the exchange before anything goes there.
    if (followed && !transfer.finalHeadComplete && !prepareRedirect(transfer)) return 0;
    transfer.headHasLocation = false;  // a following head starts afresh
    transfer.location.clear();
    transfer.nextLine = interim ? HeadLine::Status : HeadLine::Trailer;
    if (status < 100) {
      transfer.stoppedAtHead = true;
      return 0;  // curl would refuse the status; the head is the answer
    }
  }
  return length;
}

// Keeps at most maxBodyBytes + 1 bytes of the answer's body, then stops the transfer.
size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer.finalHeadComplete) return length;  // the body of a redirect is not the answer
  const size_t room = transfer.maxBodyBytes + 1 - transfer.body.size();
  transfer.body.append(data, std::min(length, room));
  if (transfer.body.size() > transfer.maxBodyBytes) {
    transfer.bodyLimitReached = true;
    return 0;  // any short count makes curl stop reading
  }
  return length;
}

// Runs for every connection the exchange opens, before it connects: once a hop has used https,
// a connection for a plain http URL is never made, so nothing of the exchange (a signed order
// form, say) goes out in clear and no plain answer is taken for the secure one.
int onSocketOpened(void* user, curl_socket_t, curlsocktype) {
  auto& transfer = *static_cast<Transfer*>(user);
  const char* url = nullptr;
  if (curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) {
    return CURL_SOCKOPT_ERROR;
  }
  if (startsWithNoCase(url, "https:")) {
    transfer.usedHttps = true;
    return CURL_SOCKOPT_OK;
  }
  if (!transfer.usedHttps) return CURL_SOCKOPT_OK;
  transfer.refusedDowngrade = true;
  return CURL_SOCKOPT_ERROR;
}

// Whether the current hop goes through a proxy. When curl cannot say, the hop counts as
// direct: the address connected to is then checked, which is the stricter.
bool throughProxy(CURL* easy) {
  long proxied = 0;
  return curl_easy_getinfo(easy, CURLINFO_USED_PROXY, &proxied) == CURLE_OK && proxied;
}

// Through a proxy the plug-in connects to the proxy alone: what counts is then the scope of the
// current hop's own host when it is an IP literal. Nothing for a host name, the proxy's to
// resolve.
std::optional<AddressScope> proxiedHostScope(CURL* easy) {
  const char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) {
    return std::nullopt;
  }
  return urlHostScope(url);
}

// Through a proxy, what a redirect target's host tells of where it leads: an IP literal's
// scope, loopback for a name that can only mean the machine that resolves it ("localhost",
// "*.localhost"), nothing for any other name (the proxy's to resolve, or pinned by
// prepareRedirect where the plug-in resolves it).
std::optional<AddressScope> proxiedTargetScope(CURL* easy) {
  const std::string url = effectiveUrl(easy);
  if (std::optional<AddressScope> scope = urlHostScope(url)) return scope;
  const auto target = readUrlTarget(url);
  if (target && isLocalhostName(target->host)) return AddressScope::Loopback;
  return std::nullopt;
}

// Runs for every address a connection is about to be made to, before the socket exists: no
// redirect reaches an address more private than the first request's (address_scope.h).
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.origin) {
    const std::optional<AddressScope> target =
        throughProxy(transfer.easy) ? proxiedTargetScope(transfer.easy)
                                    : addressScope(address->addr, address->addrlen);
    if (target && !redirectMayReach(*transfer.origin, *target)) {
      transfer.refusedScope = true;
      return CURL_SOCKET_BAD;
    }
  }
  const curl_socket_t opened = socket(address->family, address->socktype, address->protocol);
  if (opened != CURL_SOCKET_BAD) transfer.connecting = true;
  return opened;
}

// Runs before curl resolves a name itself (not from a cache: the exchange keeps none). Before a
// connection's socket opens, that is the name of the target or of the proxy, whose address the
// connection is then checked on, or which the proxy resolves. Once a socket is open, it is the
// target's that a SOCKS proxy of the client-resolving kinds (socks4://, socks5://) has curl
// resolve before its request: for a redirect, only an IP literal (checked as the socket opened)
// or a target pinned to its checked address by prepareRedirect may be resolved there. Any other
// lookup would go unchecked and is refused, which ends the exchange.
int onResolverStart(void*, void*, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.origin || !transfer.connecting) return 0;
  const auto target = readUrlTarget(effectiveUrl(transfer.easy));
  if (target && ipTextScope(target->host)) return 0;
  if (target && transfer.pinned && target->port == transfer.pinned->port &&
      equalsIgnoringAsciiCase(target->host, transfer.pinned->host)) {
    return 0;
  }
  transfer.refusedUnchecked = true;
  return 1;
}

// Runs before each request goes out, once its connection is ready. The first request's address
// is the origin of the redirect rule: the one connected to, or through a proxy its host's when
// that is an IP literal, and public otherwise. Every request starts a head afresh.
int onRequestReady(void* user, char* remoteAddress, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.nextLine = HeadLine::Status;
  transfer.connecting = false;
  if (!transfer.origin) {
    const std::optional<AddressScope> origin = throughProxy(transfer.easy)
                                                   ? proxiedHostScope(transfer.easy)
                                                   : ipTextScope(remoteAddress);
    transfer.origin = origin.value_or(AddressScope::Public);
  }
  return CURL_PREREQFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (isCancelled(transfer.ctx) || isPastDeadline(transfer.ctx)) {
    transfer.stoppedByContext = true;
    return 1;
  }
  return 0;
}

// The limit curl enforces: the client's own and what is left until the context's deadline.
// Zero means none; a deadline that has just run out still gives at least one millisecond.
long transferTimeoutMs(const HttpClientOptions& options, const Context& ctx) {
  int64_t limit = options.timeout.count();
  if (ctx.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *ctx.deadline - std::chrono::steady_clock::now())
                    .count();
    left = std::max<int64_t>(left, 1);
    limit = limit == 0 ? left : std::min(limit, left);
  }
  return static_cast<long>(std::min<int64_t>(limit, INT32_MAX));
}

// What an operator's report needs of a finished exchange.
void traceExchange(CURL* easy, CURLcode result, const char* errorText, HttpTrace& trace) {
  trace.curlCode = result;
  trace.failure = result == CURLE_OK ? "" : errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &trace.systemError);
  long usedProxy = 0;
  curl_easy_getinfo(easy, CURLINFO_USED_PROXY, &usedProxy);
  trace.usedProxy = usedProxy != 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &trace.proxyStatus);
  const char* text = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &text) == CURLE_OK && text) trace.peerAddress = text;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &trace.peerPort);
  auto since = [easy](CURLINFO info) {
    curl_off_t micros = 0;
    curl_easy_getinfo(easy, info, &micros);
    return std::chrono::microseconds(micros);
  };
  trace.nameResolved = since(CURLINFO_NAMELOOKUP_TIME_T);
  trace.connected = since(CURLINFO_CONNECT_TIME_T);
  trace.tlsDone = since(CURLINFO_APPCONNECT_TIME_T);
  trace.total = since(CURLINFO_TOTAL_TIME_T);
  text = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text) trace.contentType = text;
  text = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text) trace.finalUrl = text;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &trace.redirects);
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

// What stops an exchange before anything is set up: the context, or a method other than GET and
// POST.
std::optional<std::string> refusalBeforeStart(const Context& ctx, const HttpRequest& request) {
  if (isCancelled(ctx)) return std::string(kCancelledText);
  if (isPastDeadline(ctx)) return std::string(kDeadlineText);
  if (request.method != "POST" && request.method != "GET") {
    return "unsupported HTTP method " + request.method;
  }
  return std::nullopt;
}

// The request's headers in curl's list. A header without a value needs curl's "Name;" form;
// "Expect:" stops the 100-continue pause curl would otherwise add before a large body.
Expected<HeaderList> headerList(const HttpRequest& request) {
  HeaderList headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) return false;
    (void)headers.release();
    headers.reset(extended);
    return true;
  };
  bool built = true;
  for (const auto& [name, value] : request.headers) {
    built = built && add(value.empty() ? name + ";" : name + ": " + value);
  }
  built = built && add("Expect:");
  if (!built) return failure("cannot build the request headers");
  return headers;
}

// The certificate authorities an exchange trusts: the options' CA file, else the machine's store,
// looked up CA by CA as the TLS library checks the gateway's chain (never on the local paths or
// for plain http; an empty store, or one past its bound, trusts nothing, so every certificate is
// refused). curl is given no store of its own and has none built in. An operator's report reads
// the whole store to say what it holds. Windows checks against its own store.
CURLcode setTrustedRoots(CURL* easy, const HttpClientOptions& options, HttpTrace* trace,
                         TlsPeer& tlsPeer, std::optional<TrustLookup>& lookup) {
  if (!options.caFile.empty()) return curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
#ifdef _WIN32
  (void)trace;
  (void)tlsPeer;
  (void)lookup;
  return CURLE_OK;
#else
  if (trace) {
    const CaStore store = findCaStore();
    trace->caOrigin = store.origin;
    trace->caCertificates = store.certificates;
    trace->caLooked = store.looked;
    trace->caProblem = store.problem;
  }
  tlsPeer.trust = &lookup.emplace();
  return CURLE_OK;
#endif
}

// Everything the exchange needs of curl but the trusted roots: the request, the redirect and
// downgrade rules, the TLS profile, the limits and the callbacks into `transfer`.
CURLcode setTransferOptions(CURL* easy, const HttpRequest& request,
                            const HttpClientOptions& options, const Context& ctx,
                            Transfer& transfer, curl_slist* headers, char* errorText,
                            TlsPeer& tlsPeer) {
  CURLcode setup = CURLE_OK;
  auto set = [&setup, easy](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, errorText);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // Each hop on a connection of its own, so that each passes onSocketOpened: a kept plain
  // connection from an earlier hop would otherwise carry a downgraded one unchecked.
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_SOCKOPTFUNCTION, onSocketOpened);
  set(CURLOPT_SOCKOPTDATA, &transfer);
  set(CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, &transfer);
  set(CURLOPT_PREREQFUNCTION, onRequestReady);
  set(CURLOPT_PREREQDATA, &transfer);
  set(CURLOPT_RESOLVER_START_FUNCTION, onResolverStart);
  set(CURLOPT_RESOLVER_START_DATA, &transfer);
  // No name is taken from an earlier lookup: onResolverStart sees every one.
  set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  if (setup == CURLE_OK) setup = applyTlsProfile(easy, tlsPeer);  // verified, TLS 1.2 floor
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not the answer
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_TIMEOUT_MS, transferTimeoutMs(options, ctx));
  if (options.connectTimeout.count() > 0) {
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  }
  set(CURLOPT_HEADERFUNCTION, onHeaderLine);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, onBodyBytes);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_XFERINFOFUNCTION, onProgress);
  set(CURLOPT_XFERINFODATA, &transfer);
  set(CURLOPT_NOPROGRESS, 0L);
  if (request.method == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  }
  return setup;
}

// Why an exchange that gave no whole answer failed: the plug-in's own refusals first, then the
// context, then curl's words.
std::string failureText(CURLcode result, const Transfer& transfer, const Context& ctx,
                        const char* errorText) {
  if (transfer.refusedDowngrade) return std::string(kDowngradeText);
  if (transfer.refusedScope) return std::string(kScopeText);
  if (transfer.refusedUnchecked) return std::string(kUncheckedText);
  if (!transfer.redirectFailure.empty()) return transfer.redirectFailure;
  if (transfer.badStatusLine) return std::string(kStatusLineText);
  if (transfer.stoppedByContext) {
    return std::string(isCancelled(ctx) ? kCancelledText : kDeadlineText);
  }
  if (errorText[0] != '\0') return errorText;
  return curl_easy_strerror(result);
}

// The answer of a finished transfer: whole, or with the failure that cut its body short, or the
// failure before its head arrived.
Expected<HttpResponse> answerOf(CURLcode result, Transfer& transfer,
                                                  const Context& ctx, const char* errorText) {
  const bool ended = result == CURLE_OK || (result == CURLE_WRITE_ERROR &&
                                             (transfer.bodyLimitReached || transfer.stoppedAtHead));
  if (ended && transfer.finalHeadComplete) {
    return HttpResponse{.status = transfer.status, .body = std::move(transfer.body)};
  }
  // Ended after interim heads only (a 101): there is no answer, and no status to report.
  if (ended) return failure("the exchange ended without a final answer");
  std::string text = failureText(result, transfer, ctx, errorText);
  if (!transfer.finalHeadComplete) return failure(std::move(text));
  return HttpResponse{
      .status = transfer.status, .body = std::move(transfer.body), .bodyError = std::move(text)};
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient& defaultHttpClient() {
  static HttpClient client;  // default options: no overall limit
  return client;
}

Expected<HttpResponse> HttpClient::send(const Context& ctx,
                                                          const HttpRequest& request) {
  if (auto refusal = refusalBeforeStart(ctx, request)) return failure(std::move(*refusal));
#ifdef _WIN32
  forgetUpperCaseHttpProxy();
#endif
  if (CURLcode init = initialiseCurlOnce(); init != CURLE_OK) {
    return failure(curl_easy_strerror(init));
  }
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return failure("cannot create an HTTP transfer");
  CURL* easy = handle.get();
  auto headers = headerList(request);
  if (!headers) return std::unexpected(std::move(headers.error()));

  Transfer transfer{.easy = easy,
                    .ctx = ctx,
                    .maxBodyBytes = options_.maxBodyBytes,
                    .trace = request.trace};
  transfer.connectTimeout = options_.connectTimeout;
  if (const long limit = transferTimeoutMs(options_, ctx); limit > 0) {
    transfer.end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  }
  char errorText[CURL_ERROR_SIZE] = {};
  TlsPeer tlsPeer{.chain = request.trace ? &request.trace->chain : nullptr};
  std::optional<TrustLookup> lookup;  // lives as long as the transfer
  CURLcode setup = setTransferOptions(easy, request, options_, ctx, transfer, headers->get(),
                                      errorText, tlsPeer);
  const CURLcode trusted = setTrustedRoots(easy, options_, request.trace, tlsPeer, lookup);
  if (setup == CURLE_OK) setup = trusted;
  if (setup != CURLE_OK) return failure(curl_easy_strerror(setup));

  const CURLcode result = curl_easy_perform(easy);
  if (request.trace) traceExchange(easy, result, errorText, *request.trace);
  return answerOf(result, transfer, ctx, errorText);
}

}  // namespace platform
