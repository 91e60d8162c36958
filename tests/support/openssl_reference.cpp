// OpenSSL reference helpers: MD5, Base64, SHA256withRSA signing and verification.
#include "support/openssl_reference.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/base64.h"
#include "support/fixtures.h"

namespace testsupport {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Computes digests, Base64, signatures and certificate names through OpenSSL, as values for tests
// to compare with. PEM text reaches OpenSSL through a memory BIO, and the unique_ptr aliases free
// the objects on every return. Failures while a reference value is made are recorded with EXPECT,
// whereas opensslVerifies answers false.
const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The BIO reads the string's bytes in place, so pem must outlive it; callers keep the string in a
// local declared before the BIO.
Bio memoryOf(const std::string& pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
}

}  // namespace

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr), 1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first: byte 0xAF gives the indexes 10 and 15, hence "af".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string base64Encode(std::string_view bytes) {
  // Every started group of three bytes takes four characters, and EVP_EncodeBlock adds a NUL: 4
  // bytes need 8 + 1. The resize below drops the NUL.
  std::string base64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), bytesOf(bytes),
                                static_cast<int>(bytes.size()));
  base64.resize(written);
  return base64;
}

std::string rsaSign(std::string_view privateKeyFixture, std::string_view data) {
  const std::string pem = readFixture(privateKeyFixture);
  Bio bio = memoryOf(pem);
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  EXPECT_TRUE(key) << privateKeyFixture;
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
  size_t length = 0;
  // With a null buffer this call only reports the largest signature size; the second call signs
  // and sets length to the bytes written.
  EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &length, bytesOf(data), data.size()), 1);
  std::vector<unsigned char> signature(length);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &length, bytesOf(data), data.size()), 1);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(signature.data()), length));
}

bool opensslVerifies(std::string_view publicKeyFixture, std::string_view data,
                     std::string_view signatureBase64) {
  auto signature = platform::decodeBase64(signatureBase64);
  if (!signature) return false;
  const std::string pem = readFixture(publicKeyFixture);
  Bio bio = memoryOf(pem);
  Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !ctx) return false;
  // OpenSSL reports a failed verification as 0 or a negative number, so only a result of exactly 1
  // counts as valid.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), bytesOf(*signature), signature->size(), bytesOf(data),
                          data.size()) == 1;
}

std::string subjectHashName(std::string_view pemCertificate) {
  const std::string pem(pemCertificate);  // the memory BIO reads it in place
  Bio bio = memoryOf(pem);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  EXPECT_NE(certificate, nullptr);
  // EXPECT_NE records the failure but does not return, so a null certificate has to stop here,
  // before it is hashed.
  if (!certificate) return {};
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
  return name;
}

}  // namespace testsupport
