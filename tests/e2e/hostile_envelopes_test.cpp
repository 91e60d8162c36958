// End-to-end tests of hostile envelopes of up to 2 MiB: JSON notification bodies of numbers,
// empty arrays, nulls or many members, key text of begin lines, arrays nested to the nesting
// limit, records of more entries than they may hold. Each gets its one answer, exit status 0 and
// nothing on standard error; how much memory and time they take is measured by bench/hostile.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "payment-plugins/rpc_runner.h"
#include "payment-sdk/types.h"
#include "platform/base64.h"
#include "platform/json.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

using testsupport::runPlugin;

constexpr size_t kLimit = plugins::kMaxEnvelopeBytes;
const std::string kV = kVersionMember;
const std::string kV1Config =
    R"({"pid":"1001","key":"merchant-key-0123456789abcdef","gateway":"https://pay.example.com"})";

std::string answer(std::string_view code, std::string_view message) {
  return R"({"ok":false,"code":")" + std::string(code) + R"(","message":")" +
         std::string(message) + "\"}\n";
}
const std::string kMismatch = answer("provider_error", "易支付异步通知商户号不匹配");
const std::string kUnreadable =
    answer("provider_error", "解析易支付异步通知失败: 无法解析支付通知内容");
const std::string kInvalid = answer("invalid_request", "请求不是有效 JSON");
const std::string kOk = "{\"ok\":true}\n";

// `head`, then `unit` joined by `separator` as often as fits in `room` bytes, then `tail`.
std::string fill(std::string_view head, std::string_view unit, std::string_view separator,
                 std::string_view tail, size_t room) {
  size_t count = (room - head.size() - tail.size() + separator.size()) /
                 (unit.size() + separator.size());
  std::string out(head);
  out.reserve(room);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += unit;
  }
  out += tail;
  return out;
}

std::string notification(const std::string& body) {
  return "{" + kV + R"(,"operation":"verify_notification","config":)" + kV1Config +
         R"(,"bodyBase64":")" + platform::encodeBase64(body) + "\"}";
}

// The most body bytes that a notification envelope holds within the limit.
size_t bodyRoom() { return (kLimit - notification("").size()) / 4 * 3; }

// A V2 configuration for validate_config with the key text of `field` made of begin lines that
// fill the envelope, and a good key in the other field.
std::string beginLineKey(std::string_view field, std::string_view otherField,
                         std::string_view otherFixture) {
  std::string pem = readFixture(otherFixture);
  std::string escaped;
  for (char c : pem) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::string head = "{" + kV +
                     R"(,"operation":"validate_config","config":{"pid":"1001","version":"1",)"
                     R"("gateway":"https://pay.example.com",")" +
                     std::string(otherField) + "\":\"" + escaped + "\",\"" + std::string(field) +
                     "\":\"";
  return fill(head, "-----BEGIN :-----\\n", "", "\"}}", kLimit);
}

// Arrays nested `depth` deep, side by side, filling an ignored member of a validate_config
// envelope.
std::string nestedArraysEnvelope(size_t depth) {
  std::string nest = std::string(depth, '[') + std::string(depth, ']');
  return fill("{" + kV + R"(,"operation":"validate_config","config":)" + kV1Config + R"(,"x":[)",
              nest, ",", "]}", kLimit);
}

struct HostileCase {
  std::string name;
  std::function<std::string()> envelope;
  std::string expected;
};

// gtest would otherwise print the whole case, envelope builder included, byte by byte.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileEnvelopes : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileEnvelopes, AnswerOnceWithExitZeroAndNothingOnStandardError) {
  std::string envelope = GetParam().envelope();
  ASSERT_LE(envelope.size(), kLimit);
  ASSERT_GT(envelope.size(), kLimit - 100'000) << "the case no longer fills the envelope";
  auto run = runPlugin(envelope);
  EXPECT_EQ(run.out, GetParam().expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
}

std::string jsonArrayOf(std::string_view value) {
  return notification(fill(R"({"x":[)", value, ",", "]}", bodyRoom()));
}

// Envelope member "x" is one level deep: arrays inside it may nest one level less than the limit.
constexpr size_t kDeepestInEnvelope = platform::kJsonMaxDepth - 2;

INSTANTIATE_TEST_SUITE_P(
    Process, HostileEnvelopes,
    ::testing::Values(
        HostileCase{"JsonArrayOfLargestDoubles", [] { return jsonArrayOf("1e308"); }, kMismatch},
        HostileCase{"JsonArrayOfSmallestDoubles", [] { return jsonArrayOf("5e-324"); },
                    kMismatch},
        HostileCase{"JsonArrayOfZeros", [] { return jsonArrayOf("0"); }, kMismatch},
        HostileCase{"JsonArrayOfEmptyArrays", [] { return jsonArrayOf("[]"); }, kMismatch},
        HostileCase{"JsonArrayOfNulls", [] { return jsonArrayOf("null"); }, kMismatch},
        HostileCase{"JsonArrayBeyondTheDoubleRange", [] { return jsonArrayOf("1e400"); },
                    kUnreadable},
        HostileCase{"JsonOf150000Members",
                    [] {
                      return notification(fill("{", R"("a":1e308)", ",", "}", bodyRoom()));
                    },
                    kMismatch},
        HostileCase{"JsonOfManyDistinctMembers",
                    [] {
                      std::string body = "{";
                      for (size_t i = 0; body.size() + 12 < bodyRoom(); ++i) {
                        body += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
                      }
                      return notification(body + "}");
                    },
                    kMismatch},
        HostileCase{"JsonMemberNestedToTheLimit",
                    [] {
                      // Inside the body's object and the array of "x".
                      size_t depth = platform::kJsonMaxDepth - 2;
                      return notification(fill(R"({"x":[)", std::string(depth, '[') +
                                                                std::string(depth, ']'),
                                               ",", "]}", bodyRoom()));
                    },
                    kMismatch},
        HostileCase{"PrivateKeyOfBeginLines",
                    [] {
                      return beginLineKey("privateKey", "platformPublicKey",
                                          "gateway_rsa2048_pub_spki.pem");
                    },
                    answer("provider_error",
                           "易支付商户私钥无效: RSA 私钥 PEM 或 Base64 格式无效")},
        HostileCase{"PublicKeyOfBeginLines",
                    [] {
                      return beginLineKey("platformPublicKey", "privateKey", "rsa2048_pkcs8.pem");
                    },
                    answer("provider_error",
                           "易支付平台公钥无效: RSA 公钥 PEM 或 Base64 格式无效")},
        HostileCase{"ArraysNestedToTheLimit",
                    [] { return nestedArraysEnvelope(kDeepestInEnvelope); }, kOk},
        HostileCase{"ArraysNestedNineThousandDeep",
                    [] { return nestedArraysEnvelope(9000); }, kOk},
        HostileCase{"ArraysNestedOneLevelBeyondTheLimit",
                    [] { return nestedArraysEnvelope(kDeepestInEnvelope + 1); }, kInvalid},
        HostileCase{"ArraysNestedFarBeyondTheLimit",
                    [] {
                      return "{" + kV + R"(,"x":)" +
                             fill("", "[", "", "", kLimit - kV.size() - 7) + "}";
                    },
                    kInvalid}),
    [](const auto& info) { return info.param.name; });

// Records of an envelope hold at most sdk::kMaxRecordEntries entries: that many are read, and
// one more makes the envelope unreadable.
TEST(RecordEntries, TheBoundIsReadAndOneMoreIsRefused) {
  auto joined = [](size_t count, std::string_view unit) {
    return count == 0 ? std::string() : fill("", unit, ",", "", count * (unit.size() + 1) - 1);
  };
  struct Case {
    std::string name;
    std::function<std::string(size_t entries)> envelope;
    std::string atBound;
  };
  const Case cases[] = {
      {"ConfigSettings",
       [&](size_t n) {
         // The three settings of the V1 configuration, and more.
         return "{" + kV + R"(,"operation":"validate_config","config":)" +
                kV1Config.substr(0, kV1Config.size() - 1) + "," + joined(n - 3, R"("s":"")") + "}}";
       },
       kOk},
      {"HeaderValues",
       [&](size_t n) {
         return "{" + kV + R"(,"operation":"verify_notification","config":)" + kV1Config +
                R"(,"bodyBase64":"","headers":{"A":[)" + joined(n - 1, R"("a")") +
                R"(],"B":["b"]}})";
       },
       kUnreadable},
      {"MembersOfTheRequest",
       [&](size_t n) {
         return "{" + kV + R"(,"operation":"create_order","config":)" + kV1Config +
                R"(,"request":{"MerchantOrderNo":"O1",)" + joined(n - 1, R"("a":0)") + "}}";
       },
       answer("provider_error", "易支付下单参数无效")},
      {"MembersOfAnObjectInTheRequest",
       [&](size_t n) {
         return "{" + kV + R"(,"operation":"create_order","config":)" + kV1Config +
                R"(,"request":{"MerchantOrderNo":"O1","m":{)" + joined(n - 1, R"("a":0)") + "}}}";
       },
       answer("provider_error", "易支付下单参数无效")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t entries : {sdk::kMaxRecordEntries, sdk::kMaxRecordEntries + 1}) {
      SCOPED_TRACE(entries);
      auto run = runPlugin(c.envelope(entries));
      EXPECT_EQ(run.out, entries > sdk::kMaxRecordEntries ? kInvalid : c.atBound);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.exitStatus, 0);
    }
  }
}

}  // namespace
