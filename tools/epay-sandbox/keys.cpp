// RSA key pairs and random hexadecimal keys, on the plug-in's Mbed TLS handles.
#include "keys.h"

#include <mbedtls/rsa.h>

#include <string_view>
#include <vector>

#include "payment-plugins/crypto.h"
#include "payment-plugins/mbedtls_handles.h"
#include "platform/text.h"

namespace sandbox {
namespace {

// Makes key material with Mbed TLS: RSA pairs as PEM text and random bytes as hexadecimal text.
// Both public functions seed a generator of their own first, because key generation and the random
// draw take their randomness from it, and no state is shared between calls. The first step that
// fails ends the function with a description, which holds the library's code where the library
// call gave one.
constexpr int kPublicExponent = 65537;
constexpr size_t kPemBufferBytes = 16384;  // room for the PEM of a 4096-bit private key
constexpr std::string_view kPersonalisation = "epay-sandbox keys";

std::string failure(const char* what, int code) {
  return std::string(what) + " (Mbed TLS error " + std::to_string(code) + ")";
}

}  // namespace

std::expected<RsaKeyPairPem, std::string> generateRsaKeyPair(unsigned bits) {
  plugins::RandomSource random;
  if (random.seed(kPersonalisation) != 0) {
    return std::unexpected("the random generator could not be seeded");
  }
  plugins::PkContext key;
  // Setup gives the empty context its RSA type; mbedtls_pk_rsa below has no RSA part to hand out
  // without it.
  if (int rc = mbedtls_pk_setup(&key.pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)); rc != 0) {
    return std::unexpected(failure("RSA key setup failed", rc));
  }
  if (int rc = mbedtls_rsa_gen_key(mbedtls_pk_rsa(key.pk), mbedtls_ctr_drbg_random, &random.drbg,
                                   bits, kPublicExponent);
      rc != 0) {
    return std::unexpected(failure("RSA key generation failed", rc));
  }
  // One buffer serves both PEM texts in turn, so each is copied into a string before the next
  // writer overwrites it.
  std::vector<unsigned char> buffer(kPemBufferBytes);
  // The PEM writers put NUL-terminated text at the start of the buffer.
  auto pem = [&](auto writer, const char* what) -> std::expected<std::string, std::string> {
    if (int rc = writer(&key.pk, buffer.data(), buffer.size()); rc != 0) {
      return std::unexpected(failure(what, rc));
    }
    // Built from a bare pointer, the string ends at the NUL and leaves out the rest of the 16384
    // bytes.
    return std::string(reinterpret_cast<const char*>(buffer.data()));
  };
  auto privatePem = pem(mbedtls_pk_write_key_pem, "writing the private key failed");
  if (!privatePem) return std::unexpected(privatePem.error());
  auto publicPem = pem(mbedtls_pk_write_pubkey_pem, "writing the public key failed");
  if (!publicPem) return std::unexpected(publicPem.error());
  return RsaKeyPairPem{.privatePem = std::move(*privatePem), .publicPem = std::move(*publicPem)};
}

std::expected<std::string, std::string> randomHex(size_t bytes) {
  plugins::RandomSource random;
  if (random.seed(kPersonalisation) != 0) {
    return std::unexpected("the random generator could not be seeded");
  }
  std::vector<unsigned char> raw(bytes);
  if (int rc = mbedtls_ctr_drbg_random(&random.drbg, raw.data(), raw.size()); rc != 0) {
    return std::unexpected(failure("drawing random bytes failed", rc));
  }
  return platform::hexEncode(raw);
}

}  // namespace sandbox
