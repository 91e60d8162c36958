// Tests of RSA key text decoding, key parsing and SHA256withRSA signatures against real keys.
#include "payment-plugins/crypto.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/base64.h"
#include "support/fixtures.h"
#include "support/openssl_reference.h"

namespace {

using plugins::decodePEMOrBase64;
using plugins::parseRSAPrivateKey;
using plugins::parseRSAPublicKey;
using plugins::rsaSHA256Sign;
using plugins::rsaSHA256Verify;

constexpr std::string_view kPrivateTextInvalid = "RSA 私钥 PEM 或 Base64 格式无效";
constexpr std::string_view kPrivateFormatInvalid = "RSA 私钥必须为 PKCS#1 或 PKCS#8 格式";
constexpr std::string_view kPublicTextInvalid = "RSA 公钥 PEM 或 Base64 格式无效";
constexpr std::string_view kPublicFormatInvalid = "RSA 公钥格式无效";
constexpr std::string_view kVerifyFailed = "RSA2 签名验证失败";
constexpr std::string_view kData = "pid=1001&money=12.50&name=Tea";

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string repeat(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The text with `insert` put after every `every` characters.
std::string spread(std::string_view text, size_t every, std::string_view insert) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % every == 0) out += insert;
    out += text[i];
  }
  return out;
}

// The merchant key's signature over kData: the reference every private-key form must give.
const std::string& referenceSignature() {
  static const std::string signature = [] {
    auto key = parseRSAPrivateKey(readFixture("rsa2048_pkcs8.pem"));
    if (!key) return std::string();
    return rsaSHA256Sign(**key, kData).value_or("");
  }();
  return signature;
}

struct KeyTextCase {
  std::string name;
  std::function<std::string()> text;
  std::string_view error;  // empty: the key parses
};

TEST(ParseRSAPrivateKey, EveryFormGivesTheSameKey) {
  ASSERT_EQ(referenceSignature().size(), 344u);
  const KeyTextCase cases[] = {
      {"PKCS#8 PEM", [] { return readFixture("rsa2048_pkcs8.pem"); }, ""},
      {"PKCS#1 PEM", [] { return readFixture("rsa2048_pkcs1.pem"); }, ""},
      {"PKCS#8 bare Base64", [] { return readFixture("rsa2048_pkcs8.b64"); }, ""},
      {"PKCS#1 bare Base64", [] { return readFixture("rsa2048_pkcs1.b64"); }, ""},
      {"Base64 in CRLF lines", [] { return readFixture("rsa2048_pkcs8_crlf.b64"); }, ""},
      {"Base64 with spaces inside",
       [] { return spread(readFixture("rsa2048_pkcs8.b64"), 10, " "); }, ""},
      {"Base64 with tabs, no-break and ideographic spaces inside",
       [] { return spread(readFixture("rsa2048_pkcs1.b64"), 7, "\t\u00A0\u3000"); }, ""},
      {"PEM with blank lines and spaces around",
       [] { return "\n\n  \r\n" + readFixture("rsa2048_pkcs1.pem") + "  \n\n\u3000"; }, ""},
      {"PEM with CRLF line ends",
       [] { return replaceAll(readFixture("rsa2048_pkcs8.pem"), "\n", "\r\n"); }, ""},
      {"PEM after other text", [] { return "my key:\n" + readFixture("rsa2048_pkcs8.pem"); }, ""},
      {"a malformed block passed over",
       [] { return "-----BEGIN PRIVATE KEY-----\nnot*base64\n-----END PRIVATE KEY-----\n" +
                   readFixture("rsa2048_pkcs8.pem"); },
       ""},
      {"a key after begin lines that read as header lines",
       [] { return repeat("-----BEGIN :-----\n", 5000) + readFixture("rsa2048_pkcs8.pem"); }, ""},
      {"a key after begin lines that share one body that is not Base64",
       [] {
         return repeat("-----BEGIN K:-----\n", 50) + "not*base64\n-----END K:-----\n" +
                readFixture("rsa2048_pkcs8.pem");
       },
       ""},
      {"a key whose begin line is a header line of a block with another label",
       [] {
         return "-----BEGIN A:-----\n-----BEGIN K:-----\n" +
                pemBody(readFixture("rsa2048_pkcs8.pem")) + "\n-----END K:-----\n";
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parseRSAPrivateKey(c.text());
    ASSERT_TRUE(key.has_value()) << key.error().text();
    EXPECT_EQ(rsaSHA256Sign(**key, kData).value_or(""), referenceSignature());
  }
}

TEST(ParseRSAPrivateKey, RefusedTextsAndStructures) {
  const KeyTextCase cases[] = {
      {"empty", [] { return std::string(); }, kPrivateTextInvalid},
      {"blank", [] { return std::string(" \r\n\t\u3000"); }, kPrivateTextInvalid},
      {"line breaks as backslash-n text",
       [] { return replaceAll(readFixture("rsa2048_pkcs8.pem"), "\n", "\\n"); },
       kPrivateTextInvalid},
      {"URL-safe alphabet",
       [] { return replaceAll(replaceAll(readFixture("rsa2048_pkcs8.b64"), "+", "-"), "/", "_"); },
       kPrivateTextInvalid},
      {"Base64 without padding",
       [] { return replaceAll(readFixture("rsa2048_pkcs8.b64"), "=", ""); }, kPrivateTextInvalid},
      {"PEM without its end line",
       [] { return "-----BEGIN PRIVATE KEY-----\n" + readFixture("rsa2048_pkcs8.b64"); },
       kPrivateTextInvalid},
      {"PEM whose end label differs",
       [] { return replaceAll(readFixture("rsa2048_pkcs8.pem"), "END PRIVATE", "END PUBLIC"); },
       kPrivateTextInvalid},
      {"Base64 of bytes that are no key",
       [] { return platform::encodeBase64("these bytes are not a key structure"); },
       kPrivateFormatInvalid},
      {"empty PEM body",
       [] { return std::string("-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n"); },
       kPrivateFormatInvalid},
      {"public key PEM", [] { return readFixture("rsa2048_pub_spki.pem"); }, kPrivateFormatInvalid},
      {"certificate", [] { return readFixture("rsa2048_cert.pem"); }, kPrivateFormatInvalid},
      {"elliptic-curve PKCS#8", [] { return readFixture("ec_pkcs8.pem"); }, kPrivateFormatInvalid},
      {"Ed25519 PKCS#8", [] { return readFixture("ed25519_pkcs8.pem"); }, kPrivateFormatInvalid},
      {"encrypted PKCS#8",
       [] { return readFixture("rsa2048_encrypted_pkcs8.pem"); }, kPrivateFormatInvalid},
      {"PEM with encryption header lines",
       [] { return readFixture("rsa2048_encrypted_pkcs1.pem"); }, kPrivateFormatInvalid},
      {"PKCS#1 whose modulus is not the product of its primes",
       [] { return readFixture("rsa2048_pkcs1_modulus_flipped.pem"); }, kPrivateFormatInvalid},
      {"PKCS#1 whose CRT values disagree with its primes",
       [] { return readFixture("rsa2048_pkcs1_crt_inconsistent.pem"); }, kPrivateFormatInvalid},
      {"key DER followed by extra bytes",
       [] {
         auto der = decodePEMOrBase64(readFixture("rsa2048_pkcs8.pem")).value_or("");
         return platform::encodeBase64(der + std::string(2, '\0'));
       },
       kPrivateFormatInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parseRSAPrivateKey(c.text());
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().text(), c.error);
    EXPECT_EQ(key.error().cause(), nullptr);
  }
}

TEST(ParseRSAPrivateKey, TwoBlocksTakeTheFirst) {
  std::string merchant = readFixture("rsa2048_pkcs8.pem");
  std::string gateway = readFixture("gateway_rsa2048_pkcs8.pem");
  auto first = parseRSAPrivateKey(merchant + gateway);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(rsaSHA256Sign(**first, kData).value_or(""), referenceSignature());
  auto swapped = parseRSAPrivateKey(gateway + merchant);
  ASSERT_TRUE(swapped.has_value());
  EXPECT_NE(rsaSHA256Sign(**swapped, kData).value_or(""), referenceSignature());
}

TEST(ParseRSAPublicKey, EveryFormVerifiesTheMerchantSignature) {
  const KeyTextCase cases[] = {
      {"PKIX PEM", [] { return readFixture("rsa2048_pub_spki.pem"); }, ""},
      {"PKIX bare Base64", [] { return readFixture("rsa2048_pub_spki.b64"); }, ""},
      {"PKIX Base64 in lines with spaces",
       [] { return "  " + spread(readFixture("rsa2048_pub_spki.b64"), 64, " \r\n") + "\n"; }, ""},
      {"PKCS#1 PEM", [] { return readFixture("rsa2048_pub_pkcs1.pem"); }, ""},
      {"certificate PEM", [] { return readFixture("rsa2048_cert.pem"); }, ""},
      {"certificate bare Base64", [] { return pemBody(readFixture("rsa2048_cert.pem")); }, ""},
      {"expired certificate", [] { return readFixture("rsa2048_cert_expired.pem"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parseRSAPublicKey(c.text());
    ASSERT_TRUE(key.has_value()) << key.error().text();
    EXPECT_TRUE(rsaSHA256Verify(**key, kData, referenceSignature()).has_value());
  }
}

TEST(ParseRSAPublicKey, RefusedTextsAndStructures) {
  const KeyTextCase cases[] = {
      {"blank", [] { return std::string("\n \n"); }, kPublicTextInvalid},
      {"line breaks as backslash-n text",
       [] { return replaceAll(readFixture("rsa2048_pub_spki.pem"), "\n", "\\n"); },
       kPublicTextInvalid},
      {"Base64 of bytes that are no key",
       [] { return platform::encodeBase64("these bytes are not a key structure"); },
       kPublicFormatInvalid},
      {"empty PEM body",
       [] { return std::string("-----BEGIN PUBLIC KEY-----\n\n-----END PUBLIC KEY-----"); },
       kPublicFormatInvalid},
      {"private key PEM", [] { return readFixture("rsa2048_pkcs8.pem"); }, kPublicFormatInvalid},
      {"elliptic-curve certificate", [] { return readFixture("ec_cert.pem"); }, kPublicFormatInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parseRSAPublicKey(c.text());
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().text(), c.error);
  }
}

struct DecodeCase {
  std::string_view name;
  std::string_view text;
  std::optional<std::string_view> bytes;
};

TEST(DecodePEMOrBase64, BlockSelectionAndFallback) {
  const DecodeCase cases[] = {
      {"label not looked at", "-----BEGIN ANYTHING AT ALL-----\nZm9v\n-----END ANYTHING AT ALL-----",
       "foo"},
      {"header lines ignored",
       "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,00FF\n\nZm9v\n-----END X-----",
       "foo"},
      {"continued header line",
       "-----BEGIN X-----\nComment: one\n two\n\nZm9v\n-----END X-----", "foo"},
      {"body over several lines", "-----BEGIN X-----\nZm9v\nYmFy\n-----END X-----\n", "foobar"},
      {"empty body", "-----BEGIN X-----\n-----END X-----", ""},
      {"text before and after", "intro\n-----BEGIN X-----\nZm9v\n-----END X-----\noutro", "foo"},
      {"first of two blocks",
       "-----BEGIN A-----\nZm9v\n-----END A-----\n-----BEGIN B-----\nYmFy\n-----END B-----", "foo"},
      {"block with another end label passed over",
       "-----BEGIN A-----\nZm9v\n-----END B-----\n-----BEGIN C-----\nYmFy\n-----END C-----",
       "bar"},
      {"block with a bad body passed over",
       "-----BEGIN A-----\nZm9\n-----END A-----\n-----BEGIN A-----\nYmFy\n-----END A-----", "bar"},
      {"unterminated block, the next begin line inside it",
       "-----BEGIN A-----\nZm9v\n-----BEGIN B-----\nYmFy\n-----END B-----", "bar"},
      {"begin line not at a line start", "x-----BEGIN A-----\nZm9v\n-----END A-----", std::nullopt},
      {"bare Base64 with white space", " Zm9v\r\n\tYm\u3000Fy \n", "foobar"},
      {"Base64 of nothing", "\r\n", std::nullopt},
      {"not Base64", "Zm9v!", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = decodePEMOrBase64(c.text);
    ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
    if (c.bytes) {
      EXPECT_EQ(*bytes, *c.bytes);
    }
  }
}

class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    auto privateKey = parseRSAPrivateKey(readFixture("rsa2048_pkcs1.pem"));
    auto publicKey = parseRSAPublicKey(readFixture("rsa2048_pub_spki.pem"));
    ASSERT_TRUE(privateKey.has_value() && publicKey.has_value());
    privateKey_ = std::move(*privateKey);
    publicKey_ = std::move(*publicKey);
  }
  std::string sign(std::string_view data) { return rsaSHA256Sign(*privateKey_, data).value_or(""); }
  sdk::Status verify(std::string_view data, std::string_view signature) {
    return rsaSHA256Verify(*publicKey_, data, signature);
  }

  plugins::RsaPrivateKeyPtr privateKey_;
  plugins::RsaPublicKeyPtr publicKey_;
};

TEST_F(Signatures, SigningIsDeterministicAndVerifies) {
  std::string signature = sign(kData);
  EXPECT_EQ(signature.size(), 344u);
  EXPECT_EQ(sign(kData), signature);
  EXPECT_NE(sign(std::string(kData) + "x"), signature);
  EXPECT_TRUE(verify(kData, signature).has_value());
  EXPECT_TRUE(verify("", sign("")).has_value());
}

TEST_F(Signatures, MatchesAnIndependentSigner) {
  std::string data = "device=pc&money=12.50&name=Tea & Cake&out_trade_no=order-7&pid=123&type=alipay";
  std::string openssl = readFixture("rsa2048_example_signature.b64");
  EXPECT_EQ(sign(data), openssl);
  EXPECT_TRUE(verify(data, openssl).has_value());
}

// Every size and form of key signs every text as OpenSSL does: PKCS#1 v1.5 has one signature for
// a key and a text, so any difference is a fault.
TEST(SignatureSizes, EveryKeySignsAsOpenSSLDoes) {
  struct KeyCase {
    std::string_view name;
    std::string_view keyFixture;  // what the plug-in reads
    std::string_view pemFixture;  // the same key, for OpenSSL
    size_t signatureBytes;
  };
  const KeyCase keys[] = {
      {"2048 bits, PKCS#8 PEM", "rsa2048_pkcs8.pem", "rsa2048_pkcs8.pem", 256},
      {"2048 bits, PKCS#1 PEM", "rsa2048_pkcs1.pem", "rsa2048_pkcs1.pem", 256},
      {"2048 bits, PKCS#8 bare Base64", "rsa2048_pkcs8.b64", "rsa2048_pkcs8.pem", 256},
      {"2048 bits, PKCS#1 bare Base64", "rsa2048_pkcs1.b64", "rsa2048_pkcs1.pem", 256},
      {"another 2048-bit key", "gateway_rsa2048_pkcs8.pem", "gateway_rsa2048_pkcs8.pem", 256},
      {"2050 bits, PKCS#8 PEM", "rsa2050_pkcs8.pem", "rsa2050_pkcs8.pem", 257},
      {"3072 bits, PKCS#1 PEM", "rsa3072_pkcs1.pem", "rsa3072_pkcs1.pem", 384},
      {"4096 bits, PKCS#8 PEM", "rsa4096_pkcs8.pem", "rsa4096_pkcs8.pem", 512},
  };
  const std::string texts[] = {
      "",
      std::string(kData),
      "money=0.01&name=\u94c5\u7b14 & \u6a61\u76ae&out_trade_no=\u8ba2\u5355-7",
      repeat("pid=1001&", 20000),
  };
  for (const auto& key : keys) {
    SCOPED_TRACE(key.name);
    auto parsed = parseRSAPrivateKey(readFixture(key.keyFixture));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    for (const auto& text : texts) {
      SCOPED_TRACE(text.substr(0, 40));
      auto signature = rsaSHA256Sign(**parsed, text);
      ASSERT_TRUE(signature.has_value()) << signature.error().text();
      EXPECT_EQ(platform::decodeBase64(*signature).value_or("").size(), key.signatureBytes);
      EXPECT_EQ(*signature, testsupport::rsaSign(key.pemFixture, text));
    }
  }
}

TEST_F(Signatures, AcceptedSignatureTexts) {
  std::string signature = sign(kData);
  const std::pair<std::string_view, std::string> cases[] = {
      {"white space around", " \r\n\t" + signature + "\u3000\n "},
      {"CRLF line breaks inside", spread(signature, 64, "\r\n")},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto status = verify(kData, text);
    EXPECT_TRUE(status.has_value()) << status.error().text();
  }
}

TEST_F(Signatures, RefusedSignatures) {
  std::string signature = sign(kData);
  std::string gatewaySignature = [] {
    auto key = parseRSAPrivateKey(readFixture("gateway_rsa2048_pkcs8.pem"));
    return key ? rsaSHA256Sign(**key, kData).value_or("") : "";
  }();
  ASSERT_FALSE(gatewaySignature.empty());
  std::string oneByteChanged(kData);
  oneByteChanged[4] ^= 1;
  const std::tuple<std::string_view, std::string, std::string> cases[] = {
      {"data differing in one byte", oneByteChanged, signature},
      {"signature of another key", std::string(kData), gatewaySignature},
      {"signature truncated", std::string(kData), platform::encodeBase64(
           platform::decodeBase64(signature).value_or("").substr(0, 255))},
      {"signature with a byte appended", std::string(kData), platform::encodeBase64(
           platform::decodeBase64(signature).value_or("") + "x")},
      {"empty signature", std::string(kData), ""},
  };
  for (const auto& [name, data, text] : cases) {
    SCOPED_TRACE(name);
    auto status = verify(data, text);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().text(), kVerifyFailed);
    EXPECT_EQ(status.error().cause(), nullptr);
  }
}

TEST_F(Signatures, NonBase64SignatureNamesTheDecoderFault) {
  std::string signature = sign(kData);
  const std::pair<std::string_view, std::string> cases[] = {
      {"padding removed", replaceAll(signature, "=", "")},
      {"URL-safe character", signature.substr(0, 40) + "_" + signature.substr(41)},
      {"space inside", signature.substr(0, 100) + " " + signature.substr(100)},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto decoderError = platform::decodeBase64(text);
    ASSERT_FALSE(decoderError.has_value());
    auto status = verify(kData, text);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().text(), "签名不是有效 Base64：" + decoderError.error());
    ASSERT_NE(status.error().cause(), nullptr);
    EXPECT_EQ(status.error().cause()->text(), decoderError.error());
  }
}

TEST(ShortKeys, A512BitKeyParsesButSignsAndVerifiesNothing) {
  auto privateKey = parseRSAPrivateKey(readFixture("rsa512_pkcs8.pem"));
  ASSERT_TRUE(privateKey.has_value());
  auto signature = rsaSHA256Sign(**privateKey, kData);
  ASSERT_FALSE(signature.has_value());
  EXPECT_FALSE(signature.error().text().empty());

  auto publicKey = parseRSAPublicKey(readFixture("rsa512_pub_spki.pem"));
  ASSERT_TRUE(publicKey.has_value());
  // A signature the 512-bit key really made, so only the key size can refuse it.
  std::string data = "device=pc&money=12.50&name=Tea & Cake&out_trade_no=order-7&pid=123&type=alipay";
  auto status = rsaSHA256Verify(**publicKey, data, readFixture("rsa512_example_signature.b64"));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text(), kVerifyFailed);
}

}  // namespace
