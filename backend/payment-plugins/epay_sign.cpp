// The canonical parameter text that both gateway protocols sign, and its MD5 and RSA signatures.
#include <mbedtls/md5.h>

#include <array>

#include "payment-plugins/crypto.h"
#include "payment-plugins/epay.h"

namespace plugins {

namespace {

bool signs(const std::string& name, const std::string& value) {
  return name != "sign" && name != "sign_type" && !value.empty();
}

// The canonical text with room for `extra` more bytes: a notification's parameters may carry
// most of a 2 MiB body, so the text is sized once and never copied as it grows.
std::string canonicalText(const EpayParams& params, size_t extra) {
  size_t size = extra;
  for (const auto& [name, value] : params) {
    if (signs(name, value)) size += name.size() + value.size() + 2;
  }
  // std::map already orders names by their bytes (char_traits<char> compares as unsigned char).
  std::string text;
  text.reserve(size);
  for (const auto& [name, value] : params) {
    if (!signs(name, value)) continue;
    if (!text.empty()) text += '&';
    text += name;
    text += '=';
    text += value;
  }
  return text;
}

}  // namespace

std::string epayCanonical(const EpayParams& params) { return canonicalText(params, 0); }

std::string epayMD5Hex(std::string_view text) {
  std::array<unsigned char, 16> digest{};
  mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                  digest.data());
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

std::string epayMD5Sign(const EpayParams& params, std::string_view key) {
  std::string signedText = canonicalText(params, key.size());
  signedText += key;
  return epayMD5Hex(signedText);
}

sdk::Outcome<std::string> epayRSASign(const EpayParams& params,
                                      std::string_view privateKeyText) {
  auto key = parseRSAPrivateKey(privateKeyText);
  if (!key) return std::unexpected(key.error());
  return rsaSHA256Sign(**key, epayCanonical(params));
}

}  // namespace plugins
