// The names in an X.509 certificate, read without parsing the rest of it, and compared the way
// OpenSSL compares and files them: what finding the CA that issued a certificate needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A certificate's issuer and subject, each the DER of its Name (the SEQUENCE, tag and length
// included), as views into the certificate.
struct CertificateNames {
  std::string_view issuer;
  std::string_view subject;
};

// The names of a DER certificate, or nullopt when they cannot be read. The bytes may stop anywhere
// after the subject: the start of a certificate is enough.
std::optional<CertificateNames> readCertificateNames(std::string_view der);

// OpenSSL's canonical form of a Name: its RDNs without the outer SEQUENCE, each string value as
// UTF8String, ASCII letters in lower case, leading and trailing white space dropped and inner runs
// of it made one space. Two names are the same CA's when their canonical forms are equal, whatever
// string types and case each was written in. nullopt for a Name that cannot be read.
std::optional<std::string> canonicalName(std::string_view nameDer);

// OpenSSL's hash of a Name (X509_NAME_hash): the first four bytes, little-endian, of SHA-1 over
// the canonical form; the "<hash>.N" files of a folder of hashed certificates are named by the
// subject's, in eight lower-case hex digits.
std::optional<uint32_t> nameHash(std::string_view nameDer);

}  // namespace platform
