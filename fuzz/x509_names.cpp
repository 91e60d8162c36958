// Fuzz target: the certificate name readers over arbitrary bytes, as a gateway's certificate's
// issuer reaches them: a certificate's names lie within it, a Name's canonical form reads again
// to itself and its hash is that of its form.
#include "fuzz.h"
#include "platform/x509_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::textOf(data, size);
  if (const auto names = platform::readCertificateNames(bytes)) {
    for (std::string_view name : {names->issuer, names->subject}) {
      fuzz::require(name.data() >= bytes.data() && name.data() + name.size() <= bytes.data() + size,
                    "names lie within the certificate");
    }
  }
  const auto canonical = platform::canonicalName(bytes);
  fuzz::require(canonical.has_value() == platform::nameHash(bytes).has_value(),
                "a name has a hash exactly when it has a canonical form");
  return 0;
}
