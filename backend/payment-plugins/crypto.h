// RSA key material and SHA256withRSA signatures: key text decoding, key parsing, sign, verify.
// Its types are the module's own: the crypto library beneath stays in crypto.cpp
// (mbedtls_handles.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "payment-sdk/types.h"

namespace plugins {

// A parsed RSA key, owned by the caller for the length of one operation.
class RsaPrivateKey;
class RsaPublicKey;
struct RsaPrivateKeyDeleter { void operator()(RsaPrivateKey* key) const; };
struct RsaPublicKeyDeleter { void operator()(RsaPublicKey* key) const; };
using RsaPrivateKeyPtr = std::unique_ptr<RsaPrivateKey, RsaPrivateKeyDeleter>;
using RsaPublicKeyPtr = std::unique_ptr<RsaPublicKey, RsaPublicKeyDeleter>;

// The DER bytes of key text given as the first well-formed PEM block, or else as bare standard
// Base64 with white space anywhere; nullopt when it is neither (or decodes to nothing).
std::optional<std::string> decodePEMOrBase64(std::string_view keyText);

// PKCS#8 holding an RSA key, then PKCS#1. Errors: "RSA 私钥 PEM 或 Base64 格式无效",
// "RSA 私钥必须为 PKCS#1 或 PKCS#8 格式".
sdk::Outcome<RsaPrivateKeyPtr> parseRSAPrivateKey(std::string_view keyText);

// PKIX, then PKCS#1, then an X.509 certificate whose key is RSA (validity not examined).
// Errors: "RSA 公钥 PEM 或 Base64 格式无效", "RSA 公钥格式无效".
sdk::Outcome<RsaPublicKeyPtr> parseRSAPublicKey(std::string_view keyText);

// SHA256withRSA (PKCS#1 v1.5) signature of the data, in standard Base64. Keys shorter than
// 1024 bits are refused.
sdk::Outcome<std::string> rsaSHA256Sign(const RsaPrivateKey& key, std::string_view data);

// Checks a Base64 SHA256withRSA signature (trimmed first). Errors: "签名不是有效 Base64：%w",
// "RSA2 签名验证失败" (also for keys shorter than 1024 bits).
sdk::Status rsaSHA256Verify(const RsaPublicKey& key, std::string_view data,
                            std::string_view signature);

// Data handed over in pieces: it calls the function it is given with each piece, in order.
using DataPieces = std::function<void(const std::function<void(std::string_view)>&)>;
// The same check over data too large to join first.
sdk::Status rsaSHA256Verify(const RsaPublicKey& key, const DataPieces& data,
                            std::string_view signature);

}  // namespace plugins
