// TrustLookup: the trusted CAs that can issue a certificate, looked up in the machine's store when
// a chain is checked, so that an exchange decodes only those and a plain-http one reads nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ca_store.h"

namespace platform {

// Finds the store at its first lookup (locateCaStore), then for each issuer asked about the
// certificates of the store with that subject: in a bundle by the subjects of its certificates,
// in a folder of hashed certificates by the files named after the subject's hash. A name is
// matched as it is written, else by its canonical form (another string type, case or spacing).
// Certificates are public: their Base64 is decoded by the fast decoder, and only so far as to
// read the subject of those that do not match.
class TrustLookup {
 public:
  explicit TrustLookup(CaStoreSearch search = {});

  // The DER certificates of the store whose subject is `issuerName` (the DER of a Name), in the
  // store's order; none when there are none or the store trusts nothing.
  std::vector<std::string> issuersOf(std::string_view issuerName);

 private:
  // A certificate of the bundle: its PEM body and its subject's DER.
  struct Entry {
    std::string_view body;
    std::string subject;
    std::optional<std::string> canonical;  // worked out at the first lookup that needs it
  };

  const CaLocation& location();
  void indexBundle();
  void lookInFolders(std::string_view issuerName, std::vector<std::string>& found);

  CaStoreSearch search_;
  std::optional<CaLocation> location_;
  std::optional<std::vector<Entry>> bundle_;
};

}  // namespace platform
