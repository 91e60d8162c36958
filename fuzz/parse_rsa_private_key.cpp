// Fuzz target: parseRSAPrivateKey over arbitrary key texts; a key that parses also signs.
#include "fuzz.h"
#include "payment-plugins/crypto.h"

// The text the fixture signature was made over with the fixture key.
constexpr std::string_view kSignedText =
    "device=pc&money=12.50&name=Tea & Cake&out_trade_no=order-7&pid=123&type=alipay";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto key = plugins::parseRSAPrivateKey(fuzz::textOf(data, size));
  if (!key) {
    fuzz::requireOneOf(key.error().text(),
                       {"RSA 私钥 PEM 或 Base64 格式无效", "RSA 私钥必须为 PKCS#1 或 PKCS#8 格式"},
                       "one of the two parser messages");
    return 0;
  }
  // Order creation signs with whatever key passed the parser; that must fail cleanly at worst.
  (void)plugins::rsaSHA256Sign(**key, kSignedText);
  return 0;
}
