// The canonical parameter text that both gateway protocols sign, and its MD5 and RSA signatures.
#include <mbedtls/md5.h>

#include <array>

#include "payment-plugins/crypto.h"
#include "payment-plugins/epay.h"

namespace plugins {

std::string epayCanonical(const EpayParams& params) {
  // std::map already orders names by their bytes (char_traits<char> compares as unsigned char).
  std::string text;
  bool first = true;
  for (const auto& [name, value] : params) {
    if (name == "sign" || name == "sign_type" || value.empty()) continue;
    if (!first) text += '&';
    first = false;
    text += name;
    text += '=';
    text += value;
  }
  return text;
}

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
  std::string signedText = epayCanonical(params);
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
