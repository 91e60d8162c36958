// Looks trusted CAs up by the name of the certificate they would have issued.
#include "platform/trust_lookup.h"

#include <algorithm>
#include <utility>

#include "platform/base64.h"
#include "platform/text.h"
#include "platform/x509_names.h"

namespace platform {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Calls `each` with the Base64 body of every whole certificate block of PEM text, in order.
template <typename Each>
void forEachCertificateBody(std::string_view pem, Each each) {
  for (size_t at = findText(pem, kBegin); at != std::string_view::npos;) {
    const size_t body = at + kBegin.size();
    const size_t end = findText(pem, kEnd, body);
    if (end == std::string_view::npos) return;
    each(pem.substr(body, end - body));
    at = findText(pem, kBegin, end + kEnd.size());
  }
}

// A certificate's DER from its PEM body; blanks within lines are passed over as the TLS library
// passes them over.
std::optional<std::string> decodeCertificate(std::string_view body) {
  if (auto der = decodeBase64(body)) return std::move(*der);
  std::string packed(body);
  std::erase_if(packed, [](char c) { return c == ' ' || c == '\t'; });
  auto der = decodeBase64(packed);
  return der ? std::optional<std::string>(std::move(*der)) : std::nullopt;
}

// The subject of the certificate of a PEM body. Only the start is decoded where that holds it:
// whole lines up to 512 characters, 384 bytes, hold both names of most certificates.
std::optional<std::string> subjectOf(std::string_view body) {
  constexpr size_t kStart = 512;
  size_t characters = 0;
  size_t end = 0;
  while (end < body.size() && characters < kStart) {
    size_t lineEnd = body.find('\n', end);
    if (lineEnd == std::string_view::npos) lineEnd = body.size();
    characters += lineEnd - end - (lineEnd > end && body[lineEnd - 1] == '\r' ? 1 : 0);
    end = lineEnd + 1;
  }
  if (end < body.size() && characters % 4 == 0) {
    if (auto der = decodeBase64(body.substr(0, end))) {
      if (auto names = readCertificateNames(*der)) return std::string(names->subject);
    }
  }
  const auto der = decodeCertificate(body);
  if (!der) return std::nullopt;
  const auto names = readCertificateNames(*der);
  return names ? std::optional<std::string>(names->subject) : std::nullopt;
}

std::string hashPrefix(uint32_t hash) {
  std::string prefix;
  appendHex(prefix, hash, 8, HexCase::Lower);
  return prefix + ".";
}

}  // namespace

TrustLookup::TrustLookup(CaStoreSearch search) : search_(std::move(search)) {}

const CaLocation& TrustLookup::location() {
  if (!location_) location_ = locateCaStore(search_);
  return *location_;
}

void TrustLookup::indexBundle() {
  if (bundle_) return;
  bundle_.emplace();
  forEachCertificateBody(location_->bundle, [this](std::string_view body) {
    if (auto subject = subjectOf(body)) bundle_->push_back({body, std::move(*subject), {}});
  });
}

std::vector<std::string> TrustLookup::issuersOf(std::string_view issuerName) {
  std::vector<std::string> found;
  if (!location().problem.empty()) return found;
  if (!location_->bundle.empty()) {
    indexBundle();
    auto take = [&found](const Entry& entry) {
      if (auto der = decodeCertificate(entry.body)) found.push_back(std::move(*der));
    };
    for (const Entry& entry : *bundle_) {
      if (entry.subject == issuerName) take(entry);
    }
    // Written another way (string type, case, spacing): compared in canonical form.
    if (found.empty()) {
      if (const auto canonical = canonicalName(issuerName)) {
        for (Entry& entry : *bundle_) {
          // A subject that has no canonical form gets one no name has (RDNs start with 0x31).
          if (!entry.canonical) entry.canonical = canonicalName(entry.subject).value_or("\xff");
          if (*entry.canonical == *canonical) take(entry);
        }
      }
    }
  }
  lookInFolders(issuerName, found);
  return found;
}

void TrustLookup::lookInFolders(std::string_view issuerName, std::vector<std::string>& found) {
  if (location_->folders.empty()) return;
  const auto hash = nameHash(issuerName);
  if (!hash) return;
  const std::string prefix = hashPrefix(*hash);
  const auto canonical = canonicalName(issuerName);
  for (const CaLocation::Folder& folder : location_->folders) {
    auto name = std::lower_bound(folder.names.begin(), folder.names.end(), prefix);
    for (; name != folder.names.end() && name->starts_with(prefix); ++name) {
      std::string pem;
      if (!appendCaFile(folder.path + "/" + *name, pem)) continue;
      // The name may not tell the truth: the subject inside decides.
      forEachCertificateBody(pem, [&](std::string_view body) {
        auto der = decodeCertificate(body);
        if (!der) return;
        const auto names = readCertificateNames(*der);
        if (!names) return;
        if (names->subject == issuerName ||
            (canonical && canonicalName(names->subject) == canonical)) {
          found.push_back(std::move(*der));
        }
      });
    }
  }
}

}  // namespace platform
