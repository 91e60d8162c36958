// RSA key pairs and random hexadecimal keys from Mbed TLS's seeded random generator.
#include "keys.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <vector>

#include "platform/text.h"

namespace sandbox {
namespace {

constexpr int kPublicExponent = 65537;
constexpr size_t kPemBufferBytes = 16384;  // room for the PEM of a 4096-bit private key

// A random generator seeded from the system's entropy sources.
class Random {
 public:
  Random() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    seeded_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr, 0) == 0;
  }
  ~Random() {
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
  }
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;

  bool seeded() const { return seeded_; }
  mbedtls_ctr_drbg_context* drbg() { return &drbg_; }

 private:
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  bool seeded_ = false;
};

// Owns one Mbed TLS key context.
struct PkContext {
  PkContext() { mbedtls_pk_init(&pk); }
  ~PkContext() { mbedtls_pk_free(&pk); }
  PkContext(const PkContext&) = delete;
  PkContext& operator=(const PkContext&) = delete;
  mbedtls_pk_context pk;
};

std::string failure(const char* what, int code) {
  return std::string(what) + " (Mbed TLS error " + std::to_string(code) + ")";
}

}  // namespace

std::expected<RsaKeyPairPem, std::string> generateRsaKeyPair(unsigned bits) {
  Random random;
  if (!random.seeded()) return std::unexpected("the random generator could not be seeded");
  PkContext key;
  if (int rc = mbedtls_pk_setup(&key.pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)); rc != 0) {
    return std::unexpected(failure("RSA key setup failed", rc));
  }
  if (int rc = mbedtls_rsa_gen_key(mbedtls_pk_rsa(key.pk), mbedtls_ctr_drbg_random, random.drbg(),
                                   bits, kPublicExponent);
      rc != 0) {
    return std::unexpected(failure("RSA key generation failed", rc));
  }
  std::vector<unsigned char> buffer(kPemBufferBytes);
  // The PEM writers put NUL-terminated text at the start of the buffer.
  auto pem = [&](auto writer, const char* what) -> std::expected<std::string, std::string> {
    if (int rc = writer(&key.pk, buffer.data(), buffer.size()); rc != 0) {
      return std::unexpected(failure(what, rc));
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()));
  };
  auto privatePem = pem(mbedtls_pk_write_key_pem, "writing the private key failed");
  if (!privatePem) return std::unexpected(privatePem.error());
  auto publicPem = pem(mbedtls_pk_write_pubkey_pem, "writing the public key failed");
  if (!publicPem) return std::unexpected(publicPem.error());
  return RsaKeyPairPem{.privatePem = std::move(*privatePem), .publicPem = std::move(*publicPem)};
}

std::expected<std::string, std::string> randomHex(size_t bytes) {
  Random random;
  if (!random.seeded()) return std::unexpected("the random generator could not be seeded");
  std::vector<unsigned char> raw(bytes);
  if (int rc = mbedtls_ctr_drbg_random(random.drbg(), raw.data(), raw.size()); rc != 0) {
    return std::unexpected(failure("drawing random bytes failed", rc));
  }
  return platform::hexEncode(raw);
}

}  // namespace sandbox
