// Benchmarks of the signing paths: the canonical text and V1 MD5 of an order, V2 key parsing, RSA
// signing and verifying; beside them OpenSSL's RSA signing of the same text with the same key, so
// that one run gives the ratio of the two on the same machine under the same load.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "payment-plugins/crypto.h"
#include "payment-plugins/epay.h"
#include "support/fixtures.h"

namespace {

using plugins::EpayParams;

// A typical order as posted to the gateway, 12 parameters.
EpayParams orderParams() {
  return {{"pid", "1001"},
          {"type", "alipay"},
          {"out_trade_no", "ORDER-20240301-0001"},
          {"notify_url", "https://shop.example.com/payment/notify/epay"},
          {"return_url", "https://shop.example.com/orders/ORDER-20240301-0001"},
          {"name", "奶茶两杯 Tea & Cake"},
          {"money", "12.50"},
          {"clientip", "203.0.113.7"},
          {"device", "pc"},
          {"param", "user=42"},
          {"timestamp", "1709267445"},
          {"sign_type", "MD5"}};
}

void BM_EpayCanonical(benchmark::State& state) {
  EpayParams params = orderParams();
  for (auto _ : state) benchmark::DoNotOptimize(plugins::epayCanonical(params));
}
BENCHMARK(BM_EpayCanonical);

// MD5 is fed the parameters one by one; it does not build the canonical text first.
void BM_EpayMD5Sign(benchmark::State& state) {
  EpayParams params = orderParams();
  for (auto _ : state) {
    benchmark::DoNotOptimize(plugins::epayMD5Sign(params, "merchant-key-0123456789abcdef"));
  }
}
BENCHMARK(BM_EpayMD5Sign);

void BM_ParseRSAPrivateKey(benchmark::State& state) {
  std::string pem = readFixture("rsa2048_pkcs8.pem");
  for (auto _ : state) benchmark::DoNotOptimize(plugins::parseRSAPrivateKey(pem));
}
BENCHMARK(BM_ParseRSAPrivateKey)->Unit(benchmark::kMicrosecond);

// Signing alone: random source seeded, RSA blinding set up and the private operation.
void BM_RSASHA256Sign(benchmark::State& state) {
  auto key = plugins::parseRSAPrivateKey(readFixture("rsa2048_pkcs8.pem"));
  if (!key) {
    state.SkipWithError("the key did not parse");
    return;
  }
  std::string canonical = plugins::epayCanonical(orderParams());
  for (auto _ : state) benchmark::DoNotOptimize(plugins::rsaSHA256Sign(**key, canonical));
}
BENCHMARK(BM_RSASHA256Sign)->Unit(benchmark::kMicrosecond);

// What BM_RSASHA256Sign does, by OpenSSL: the key parsed once, then SHA-256 and the signature.
void BM_OpenSSLRSASHA256Sign(benchmark::State& state) {
  std::string pem = readFixture("rsa2048_pkcs8.pem");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key) {
    state.SkipWithError("the key did not parse");
    return;
  }
  std::string canonical = plugins::epayCanonical(orderParams());
  unsigned char signature[256];
  for (auto _ : state) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    size_t length = sizeof signature;
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(canonical.data()),
                       canonical.size()) != 1) {
      state.SkipWithError("OpenSSL did not sign");
      break;
    }
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_OpenSSLRSASHA256Sign)->Unit(benchmark::kMicrosecond);

// What a V2 order costs in signing: the key parsed by the configuration check, then parsed
// again and used by epayRSASign (which seeds the random source each time).
void BM_ParseRSAPrivateKeyAndEpayRSASign(benchmark::State& state) {
  std::string pem = readFixture("rsa2048_pkcs8.pem");
  EpayParams params = orderParams();
  params["sign_type"] = "RSA";
  for (auto _ : state) {
    benchmark::DoNotOptimize(plugins::parseRSAPrivateKey(pem));
    benchmark::DoNotOptimize(plugins::epayRSASign(params, pem));
  }
}
BENCHMARK(BM_ParseRSAPrivateKeyAndEpayRSASign)->Unit(benchmark::kMicrosecond);

void BM_ParseRSAPublicKeyAndVerify(benchmark::State& state) {
  std::string pem = readFixture("rsa2048_pub_spki.pem");
  EpayParams params = orderParams();
  std::string canonical = plugins::epayCanonical(params);
  std::string signature =
      plugins::epayRSASign(params, readFixture("rsa2048_pkcs8.pem")).value_or("");
  for (auto _ : state) {
    auto key = plugins::parseRSAPublicKey(pem);
    if (!key || !plugins::rsaSHA256Verify(**key, canonical, signature)) {
      state.SkipWithError("the signature did not verify");
      break;
    }
  }
}
BENCHMARK(BM_ParseRSAPublicKeyAndVerify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
