// The canonical parameter text that both gateway protocols sign, and its MD5 and RSA signatures.
#include "epay_sign.h"

#include <mbedtls/md5.h>

#include <array>

#include "platform/text.h"

namespace plugins {

namespace {

bool signs(std::string_view name, std::string_view value) {
  return name != "sign" && name != "sign_type" && !value.empty();
}

// The name and value of an entry, the value handed to `use`: a notification's number is written
// out only for that while.
std::string_view nameOf(const EpayParams::value_type& entry) { return entry.first; }
std::string_view nameOf(const NotificationValue& entry) { return entry.name(); }
template <typename Use>
void useValue(const EpayParams::value_type& entry, Use use) {
  use(entry.second);
}
template <typename Use>
void useValue(const NotificationValue& entry, Use use) {
  if (entry.isNumber()) {
    use(entry.text());
  } else {
    use(entry.raw());
  }
}

// Hands each piece of the canonical text to `piece`, in order: the signed name=value pairs,
// joined by "&". Both containers order names by their bytes (std::map's char_traits<char>
// compares as unsigned char, as does the notification reader's sort).
template <typename Params, typename Piece>
void forEachCanonicalPiece(const Params& params, Piece piece) {
  bool first = true;
  for (const auto& entry : params) {
    useValue(entry, [&](std::string_view value) {
      if (!signs(nameOf(entry), value)) return;
      if (!first) piece("&");
      first = false;
      piece(nameOf(entry));
      piece("=");
      piece(value);
    });
  }
}

// An MD5 digest fed piece by piece, in lower-case hex.
class Md5 {
 public:
  Md5() {
    mbedtls_md5_init(&context_);
    mbedtls_md5_starts(&context_);
  }
  ~Md5() { mbedtls_md5_free(&context_); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void add(std::string_view text) {
    mbedtls_md5_update(&context_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }

  std::string hex() {
    std::array<unsigned char, 16> digest{};
    mbedtls_md5_finish(&context_, digest.data());
    return platform::hexEncode(digest);
  }

 private:
  mbedtls_md5_context context_;
};

// The canonical text is hashed where it lies: a notification's parameters may carry most of a
// 2 MiB body, and a joined copy with the merchant key would be one more such buffer, holding a
// secret besides.
template <typename Params>
std::string md5Sign(const Params& params, std::string_view key) {
  Md5 md5;
  forEachCanonicalPiece(params, [&](std::string_view piece) { md5.add(piece); });
  md5.add(key);
  return md5.hex();
}

}  // namespace

// A notification's parameters may carry most of a 2 MiB body, so the text is sized once and
// never copied as it grows.
std::string epayCanonical(const EpayParams& params) {
  size_t size = 0;
  forEachCanonicalPiece(params, [&](std::string_view piece) { size += piece.size(); });
  std::string text;
  text.reserve(size);
  forEachCanonicalPiece(params, [&](std::string_view piece) { text += piece; });
  return text;
}

std::string epayMD5Hex(std::string_view text) {
  Md5 md5;
  md5.add(text);
  return md5.hex();
}

std::string epayMD5Sign(const EpayParams& params, std::string_view key) {
  return md5Sign(params, key);
}

void epayCanonicalPieces(const NotificationValues& values,
                         const std::function<void(std::string_view)>& piece) {
  forEachCanonicalPiece(values, piece);
}

std::string epayMD5Sign(const NotificationValues& values, std::string_view key) {
  return md5Sign(values, key);
}

sdk::Outcome<std::string> epayRSASign(const EpayParams& params, const RsaPrivateKey& privateKey) {
  return rsaSHA256Sign(privateKey, epayCanonical(params));
}

sdk::Outcome<std::string> epayRSASign(const EpayParams& params,
                                      std::string_view privateKeyText) {
  auto key = parseRSAPrivateKey(privateKeyText);
  if (!key) return sdk::fail(key.error());
  return epayRSASign(params, **key);
}

}  // namespace plugins
