// The Mbed TLS handles beneath the crypto module: a key context and a seeded random generator,
// for crypto.cpp and for the sandbox gateway's key making. Nothing else includes it.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>

#include <string_view>

namespace plugins {

// Owns one Mbed TLS key context. Signing and verifying take the context as mutable (RSA blinding
// keeps state in it), hence `mutable`.
struct PkContext {
  PkContext();
  ~PkContext();
  PkContext(const PkContext&) = delete;
  PkContext& operator=(const PkContext&) = delete;

  // Drops whatever a failed parse left behind, ready for the next attempt.
  void reset();

  mutable mbedtls_pk_context pk;
};

// The system's entropy feeding Mbed TLS's CTR-DRBG generator (`mbedtls_ctr_drbg_random` over
// `drbg`). Unseeded until `seed` is called, so that only a use that draws from it pays for that;
// the personalisation text keeps one use's stream apart from another's.
struct RandomSource {
  RandomSource();
  ~RandomSource();
  RandomSource(const RandomSource&) = delete;
  RandomSource& operator=(const RandomSource&) = delete;

  // Zero, or Mbed TLS's error code.
  int seed(std::string_view personalisation);

  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
};

}  // namespace plugins
