// Tests of the Epay configuration: ValidateConfig's checks in order, the setting readers, and
// the provider's self-description.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "payment-plugins/crypto.h"
#include "payment-plugins/epay.h"
#include "platform/http_client.h"
#include "support/error_matchers.h"
#include "support/fixtures.h"

namespace plugins {
namespace {

constexpr char kGateway[] = "https://pay.example.com";
constexpr char kMissingPid[] = "易支付配置缺少商户号 pid";
constexpr char kBadVersion[] = "易支付 version 必须是 0 或 1";
constexpr char kMissingV1Key[] = "易支付 V1 配置缺少商户密钥 key";
constexpr char kMissingV2Keys[] = "易支付 V2 配置缺少 privateKey 或 platformPublicKey";
constexpr char kMissingGateway[] = "易支付配置缺少支付网关 gateway";
constexpr char kBadGateway[] = "易支付网关必须是有效的 HTTP(S) 根地址";

class EpayConfigTest : public ::testing::Test {
 protected:
  sdk::Status validate(const sdk::Config& config) { return provider_.ValidateConfig(config); }

  // A complete V2 configuration with the committed fixture keys.
  static sdk::Config v2() {
    return {{"pid", "1001"},
            {"version", "1"},
            {"privateKey", readFixture("rsa2048_pkcs8.pem")},
            {"platformPublicKey", readFixture("rsa2048_pub_spki.pem")},
            {"gateway", kGateway}};
  }
  static sdk::Config v1() { return {{"pid", "1001"}, {"key", "secret"}, {"gateway", kGateway}}; }
  static sdk::Config with(sdk::Config config, const std::string& key, const std::string& value) {
    config[key] = value;
    return config;
  }
  static sdk::Config without(sdk::Config config, const std::string& key) {
    config.erase(key);
    return config;
  }

 private:
  platform::HttpClient client_;
  EpayProvider provider_{client_, [] { return platform::Instant{}; }};
};

struct ValidateCase {
  std::string name;
  sdk::Config config;
  std::string error;  // empty: valid
};

TEST_F(EpayConfigTest, ReportsTheFirstFailingCheck) {
  const std::string keys = readFixture("rsa2048_pkcs8.pem");
  const std::vector<ValidateCase> cases = {
      {"no config", {}, kMissingPid},
      {"blank pid", with(v1(), "pid", " \t"), kMissingPid},
      {"ideographic-space pid", with(v1(), "pid", "\u3000\u00a0"), kMissingPid},
      {"pid spelt in capitals", with(without(v1(), "pid"), "PID", "1001"), kMissingPid},
      {"pid missing, version bad", with(without(v1(), "pid"), "version", "2"), kMissingPid},
      {"padded pid", with(v1(), "pid", "\u30001001\u3000"), ""},
      {"version 01", with(v1(), "version", "01"), kBadVersion},
      {"version 2", with(v1(), "version", "2"), kBadVersion},
      {"version V1", with(v1(), "version", "V1"), kBadVersion},
      {"version 1.0", with(v1(), "version", "1.0"), kBadVersion},
      {"version bad, key missing", with(without(v1(), "key"), "version", "x"), kBadVersion},
      {"version absent", v1(), ""},
      {"version empty", with(v1(), "version", ""), ""},
      {"version blank", with(v1(), "version", " \u3000"), ""},
      {"version 0", with(v1(), "version", "0"), ""},
      {"V1 without key", without(v1(), "key"), kMissingV1Key},
      {"V1 blank key", with(v1(), "key", "\u3000 "), kMissingV1Key},
      {"V1 without key, RSA keys present",
       without(with(with(v1(), "privateKey", keys), "platformPublicKey", keys), "key"),
       kMissingV1Key},
      {"V1 without key, bad gateway", with(without(v1(), "key"), "gateway", "ftp://x"),
       kMissingV1Key},
      {"V1 key with white space", with(v1(), "key", " secret "), ""},
      {"V1 ignores bad RSA keys", with(v1(), "privateKey", "junk"), ""},
      {"V2", v2(), ""},
      {"version 1 padded", with(v2(), "version", " 1 "), ""},
      {"V2 with key but no privateKey", with(without(v2(), "privateKey"), "key", "secret"),
       kMissingV2Keys},
      {"V2 no public key", without(v2(), "platformPublicKey"), kMissingV2Keys},
      {"V2 blank keys", with(with(v2(), "privateKey", " "), "platformPublicKey", "\u3000"),
       kMissingV2Keys},
      {"V2 keys missing, gateway missing", without(without(v2(), "privateKey"), "gateway"),
       kMissingV2Keys},
      {"V2 512-bit key", with(v2(), "privateKey", readFixture("rsa512_pkcs8.pem")), ""},
      {"V2 keys padded", with(v2(), "privateKey", "\n  " + keys + "\n\n"), ""},
      {"V1 no gateway", without(v1(), "gateway"), kMissingGateway},
      {"V1 blank gateway", with(v1(), "gateway", " \u3000"), kMissingGateway},
      {"V2 no gateway", without(v2(), "gateway"), kMissingGateway},
      {"V2 bad gateway", with(v2(), "gateway", "ftp://pay.example.com"), kBadGateway},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = validate(c.config);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error().text();
    } else {
      EXPECT_THAT(status, testsupport::PlainErrorIs(c.error));
    }
  }
}

TEST_F(EpayConfigTest, UnparseableKeysAreWrappedPrivateKeyFirst) {
  const std::string ecKey = readFixture("ec_pkcs8.pem");
  struct KeyCase {
    std::string name;
    std::string privateKey, publicKey;
    std::string prefix;
    bool privateParser;  // which parser's error is the cause
  };
  const std::string goodPrivate = readFixture("rsa2048_pkcs8.pem");
  const std::string goodPublic = readFixture("rsa2048_pub_spki.pem");
  const std::vector<KeyCase> cases = {
      {"both bad", "not a key", "not a key either", "易支付商户私钥无效: ", true},
      {"private not Base64", "%%%", goodPublic, "易支付商户私钥无效: ", true},
      {"private is EC", ecKey, goodPublic, "易支付商户私钥无效: ", true},
      {"public bad", goodPrivate, "@@@", "易支付平台公钥无效: ", false},
      {"public is a private key", goodPrivate, ecKey, "易支付平台公钥无效: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sdk::Config config = with(with(v2(), "privateKey", c.privateKey), "platformPublicKey",
                              c.publicKey);
    auto status = validate(config);
    ASSERT_FALSE(status);
    std::string parserError =
        c.privateParser ? parseRSAPrivateKey(c.privateKey).error().text()
                        : parseRSAPublicKey(c.publicKey).error().text();
    EXPECT_EQ(status.error().text(), c.prefix + parserError);
    ASSERT_NE(status.error().cause(), nullptr);
    EXPECT_EQ(status.error().cause()->text(), parserError);
    EXPECT_EQ(status.error().text().find("BEGIN"), std::string::npos);  // no key text leaks
  }
}

struct GatewayCase {
  std::string gateway;
  std::string base;  // empty: refused
};

TEST_F(EpayConfigTest, GatewayBaseIsTheTrimmedTextWithoutTrailingSlashes) {
  const std::vector<GatewayCase> cases = {
      {"https://pay.example.com", "https://pay.example.com"},
      {"https://pay.example.com/", "https://pay.example.com"},
      {"https://pay.example.com///", "https://pay.example.com"},
      {"  http://pay.example.com/  ", "http://pay.example.com"},
      {"\u3000https://pay.example.com/\u00a0", "https://pay.example.com"},
      {"http://pay.example.com:8080", "http://pay.example.com:8080"},
      {"https://pay.example.com/epay/sub/", "https://pay.example.com/epay/sub"},
      {"HTTPS://Pay.Example.COM/Epay%2Fx/", "HTTPS://Pay.Example.COM/Epay%2Fx"},
      {"Http://127.0.0.1:9000//", "Http://127.0.0.1:9000"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"ftp://pay.example.com", ""},
      {"weixin://pay.example.com", ""},
      {"pay.example.com", ""},
      {"pay.example.com/epay", ""},
      {"//pay.example.com", ""},
      {"http://user:pass@pay.example.com", ""},
      {"http://user@pay.example.com", ""},
      {"http://@pay.example.com", ""},
      {"http://pay.example.com/?a=1", ""},
      {"http://pay.example.com/#top", ""},
      {"http://pay.example.com/?", ""},   // appended paths would land in the query
      {"http://pay.example.com#", ""},    // or in the fragment
      {"http://:8080", ""},
      {"http:///epay", ""},
      {"http:pay.example.com", ""},
      {"http://pay.example.com/%zz", ""},
      {"http://[::1", ""},
      {"http://pay.example.com/a b", ""},
      {"http://pay.example.com:80x/", ""},
      {"http://pay.example.com/\x01", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gateway);
    sdk::Config config = with(v1(), "gateway", c.gateway);
    auto base = epayGateway(config);
    auto status = validate(config);
    if (c.base.empty()) {
      ASSERT_FALSE(base) << *base;
      EXPECT_EQ(base.error().text(), kBadGateway);
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text(), kBadGateway);
    } else {
      ASSERT_TRUE(base) << base.error().text();
      EXPECT_EQ(*base, c.base);
      EXPECT_TRUE(status) << status.error().text();
    }
  }
  auto missing = epayGateway({});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), kMissingGateway);
}

struct SettingCase {
  std::string value;  // absent when "<absent>"
  std::string version, payType, device, checkoutMode;
};

TEST_F(EpayConfigTest, SettingReadersTrimAndDefault) {
  const std::vector<SettingCase> cases = {
      {"<absent>", "0", "alipay", "pc", "redirect"},
      {"", "0", "alipay", "pc", "redirect"},
      {" \u3000", "0", "alipay", "pc", "redirect"},
      {" 1 ", "1", "1", "1", "redirect"},
      {"qr_code", "qr_code", "qr_code", "qr_code", "qr_code"},
      {"\u3000qr_code ", "qr_code", "qr_code", "qr_code", "qr_code"},
      {"QR_CODE", "QR_CODE", "QR_CODE", "QR_CODE", "redirect"},
      {" wxpay ", "wxpay", "wxpay", "wxpay", "redirect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    sdk::Config config;
    if (c.value != "<absent>") {
      config = {{"version", c.value}, {"payType", c.value}, {"device", c.value},
                {"checkoutMode", c.value}};
    }
    EXPECT_EQ(epayVersion(config), c.version);
    EXPECT_EQ(epayPayType(config), c.payType);
    EXPECT_EQ(epayDevice(config), c.device);
    EXPECT_EQ(epayCheckoutMode(config), c.checkoutMode);
  }
}

// The descriptor names the release the build was made from: the first line of VERSION.
TEST(EpayDescriptor, PluginVersionIsTheReleaseVersion) {
  std::ifstream file(PAYMENT_VERSION_FILE);
  std::string version;
  ASSERT_TRUE(std::getline(file, version)) << PAYMENT_VERSION_FILE;
  platform::HttpClient client;
  const sdk::Descriptor descriptor = NewEpayProvider(&client)->Descriptor();
  EXPECT_EQ(descriptor.PluginID, "payment-epay");
  EXPECT_EQ(descriptor.PluginVersion, version);
}

}  // namespace
}  // namespace plugins
