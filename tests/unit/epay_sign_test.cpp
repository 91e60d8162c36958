// Tests of the canonical parameter text and its MD5 and RSA signatures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payment-plugins/crypto.h"
#include "payment-plugins/epay.h"
#include "support/fixtures.h"

namespace {

using plugins::EpayParams;

// The parameters of an order as the gateway's documentation shows them.
const EpayParams kExample = {
    {"pid", "123"},          {"type", "alipay"},     {"out_trade_no", "order-7"},
    {"money", "12.50"},      {"name", "Tea & Cake"}, {"return_url", ""},
    {"device", "pc"},        {"sign_type", "MD5"},   {"sign", "any text"},
};
constexpr std::string_view kExampleCanonical =
    "device=pc&money=12.50&name=Tea & Cake&out_trade_no=order-7&pid=123&type=alipay";

struct CanonicalCase {
  std::string_view name;
  EpayParams params;
  std::string_view canonical;
};

TEST(EpayCanonical, Rules) {
  const CanonicalCase cases[] = {
      {"worked example", kExample, kExampleCanonical},
      {"nothing", {}, ""},
      {"only sign and sign_type", {{"sign", "abc"}, {"sign_type", "RSA"}}, ""},
      {"only empty values", {{"a", ""}, {"b", ""}}, ""},
      {"one parameter", {{"pid", "1"}}, "pid=1"},
      {"a value of one space stays", {{"a", " "}, {"b", "1"}}, "a= &b=1"},
      {"values are not trimmed", {{"a", "\u3000x\t"}}, "a=\u3000x\t"},
      {"the empty name sorts first", {{"a", "1"}, {"", "x"}}, "=x&a=1"},
      {"byte order: digits, capitals, underscore, lower case",
       {{"a", "1"}, {"_", "2"}, {"B", "3"}, {"9", "4"}, {"A", "5"}}, "9=4&A=5&B=3&_=2&a=1"},
      {"a prefix sorts first", {{"ab", "1"}, {"a_", "2"}, {"a", "3"}}, "a=3&a_=2&ab=1"},
      {"names differing in case are different",
       {{"sign", "x"}, {"Sign", "y"}, {"SIGN_TYPE", "z"}, {"sign_type", "w"}},
       "SIGN_TYPE=z&Sign=y"},
      {"values written as they are",
       {{"name", "a&b=c d"}, {"title", "奶茶 两杯"}, {"url", "https://x/?a=1&b=%20"}},
       "name=a&b=c d&title=奶茶 两杯&url=https://x/?a=1&b=%20"},
      {"non-ASCII names after ASCII ones", {{"名", "1"}, {"z", "2"}}, "z=2&名=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugins::epayCanonical(c.params), c.canonical);
  }
}

TEST(EpayMD5, KnownDigests) {
  // Reference digests from RFC 1321 and from md5sum over the same bytes.
  EXPECT_EQ(plugins::epayMD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(plugins::epayMD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(plugins::epayMD5Sign(kExample, "key123"), "1bfe57ffcf659540e80d07a027632706");
  EXPECT_EQ(plugins::epayMD5Sign({{"sign", "x"}, {"sign_type", "MD5"}}, "k"),
            "8ce4b16b22b58894aa86c421e8759df3");
}

TEST(EpayMD5, KeyIsUsedExactlyAsGiven) {
  std::string withSpace = plugins::epayMD5Sign(kExample, "key123 ");
  EXPECT_EQ(withSpace, "6b11f048abef06e2c5330335ce7acacf");
  EXPECT_NE(withSpace, plugins::epayMD5Sign(kExample, "key123"));
  EXPECT_EQ(plugins::epayMD5Sign(kExample, "key123"),
            plugins::epayMD5Hex(std::string(kExampleCanonical) + "key123"));
}

// The signature is fed to MD5 piece by piece; it must equal the digest of the joined text.
TEST(EpayMD5, SignIsTheDigestOfCanonicalTextAndKey) {
  const std::string key = "merchant-key-0123456789abcdef";
  const std::vector<EpayParams> cases = {
      kExample,
      {},
      {{"sign", "x"}},
      {{"", "x"}, {"a", "1"}},
      // Pieces that end inside, on and across MD5's 64-byte blocks, and one of many blocks.
      {{"a", std::string(61, 'x')}, {"b", std::string(64, 'y')}, {"c", "z"}},
      {{"param", std::string(100000, 'p')}, {"pid", "1001"}, {"money", "1.00"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plugins::epayMD5Sign(cases[i], key),
              plugins::epayMD5Hex(plugins::epayCanonical(cases[i]) + key));
  }
}

TEST(EpayRSASign, SignsTheCanonicalTextOnly) {
  auto signature = plugins::epayRSASign(kExample, readFixture("rsa2048_pkcs8.pem"));
  ASSERT_TRUE(signature.has_value()) << signature.error().text();
  // The same bytes signed by OpenSSL: SHA256withRSA over the canonical text, nothing appended.
  EXPECT_EQ(*signature, readFixture("rsa2048_example_signature.b64"));
  EXPECT_EQ(plugins::epayRSASign(kExample, readFixture("rsa2048_pkcs1.b64")).value_or(""),
            *signature);

  auto publicKey = plugins::parseRSAPublicKey(readFixture("rsa2048_pub_spki.pem"));
  ASSERT_TRUE(publicKey.has_value());
  EXPECT_TRUE(
      plugins::rsaSHA256Verify(**publicKey, plugins::epayCanonical(kExample), *signature));
  EXPECT_FALSE(plugins::rsaSHA256Verify(**publicKey,
                                        plugins::epayCanonical(kExample) + "&x=1", *signature));
}

TEST(EpayRSASign, SignAndSignTypeMakeNoDifference) {
  EpayParams bare = kExample;
  bare.erase("sign");
  bare.erase("sign_type");
  std::string key = readFixture("gateway_rsa2048_pkcs8.pem");
  auto withThem = plugins::epayRSASign(kExample, key);
  auto without = plugins::epayRSASign(bare, key);
  ASSERT_TRUE(withThem.has_value() && without.has_value());
  EXPECT_EQ(*withThem, *without);
}

TEST(EpayRSASign, KeyAndSigningErrorsPassThrough) {
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"not PEM or Base64", "RSA 私钥 PEM 或 Base64 格式无效"},
      {"-----BEGIN PRIVATE KEY-----\\nMIIE\\n-----END PRIVATE KEY-----",
       "RSA 私钥 PEM 或 Base64 格式无效"},
      {"bm90IGEga2V5", "RSA 私钥必须为 PKCS#1 或 PKCS#8 格式"},
  };
  for (const auto& [keyText, message] : refused) {
    SCOPED_TRACE(keyText);
    auto signature = plugins::epayRSASign(kExample, keyText);
    ASSERT_FALSE(signature.has_value());
    EXPECT_EQ(signature.error().text(), message);
  }
  auto shortKey = plugins::epayRSASign(kExample, readFixture("rsa512_pkcs8.pem"));
  ASSERT_FALSE(shortKey.has_value());
  EXPECT_FALSE(shortKey.error().text().empty());
}

}  // namespace
