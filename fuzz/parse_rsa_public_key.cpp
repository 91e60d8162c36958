// Fuzz target: parseRSAPublicKey over arbitrary key texts; a key that parses also verifies.
#include "fuzz.h"
#include "payment-plugins/crypto.h"
#include "support/fixtures.h"

// The text the fixture signature was made over with the fixture key.
constexpr std::string_view kSignedText =
    "device=pc&money=12.50&name=Tea & Cake&out_trade_no=order-7&pid=123&type=alipay";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto key = plugins::parseRSAPublicKey(fuzz::textOf(data, size));
  if (!key) {
    fuzz::requireOneOf(key.error().text(), {"RSA 公钥 PEM 或 Base64 格式无效", "RSA 公钥格式无效"},
                       "one of the two parser messages");
    return 0;
  }
  // Notification checks verify with whatever key passed the parser.
  static const std::string signature = readFixture("rsa2048_example_signature.b64");
  (void)plugins::rsaSHA256Verify(**key, kSignedText, signature);
  return 0;
}
