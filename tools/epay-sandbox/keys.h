// Key material the sandbox makes for itself: RSA key pairs and random merchant keys, on Mbed TLS.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace sandbox {

// An RSA key pair as PEM text: PKCS#1 private key and PKIX public key.
struct RsaKeyPairPem {
  std::string privatePem;
  std::string publicPem;
};

// A fresh RSA key pair with the public exponent 65537; fails with a description.
std::expected<RsaKeyPairPem, std::string> generateRsaKeyPair(unsigned bits);

// `bytes` random bytes from the system's random source as lower-case hexadecimal.
std::expected<std::string, std::string> randomHex(size_t bytes);

}  // namespace sandbox
