// Tests of RunRPC and writeRPC over a recording Provider double.
#include "payment-plugins/rpc_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "support/fixtures.h"
#include "support/memory_streams.h"
#include "support/recording_provider.h"

namespace plugins {
namespace {

using testsupport::RecordingProvider;

const std::string kV = kVersionMember;

struct RunOutcome {
  std::string out;
  bool ok;
};

RunOutcome run(sdk::Provider* provider, std::string input) {
  testsupport::StringReader in(std::move(input));
  testsupport::StringWriter out;
  auto status = RunRPC(provider, in, out);
  EXPECT_LE(out.writes(), 1u);
  return {out.data(), status.has_value()};
}

TEST(RunRPC, EnvelopeFailuresComeInTheirOrder) {
  RecordingProvider provider;
  const std::string invalid = R"({"ok":false,"code":"invalid_request","message":"请求不是有效 JSON"})" "\n";
  const std::string version =
      R"({"ok":false,"code":"unsupported_version","message":"不支持的支付插件协议版本"})" "\n";
  const std::string unavailable =
      R"({"ok":false,"code":"provider_unavailable","message":"支付插件未配置"})" "\n";
  struct Case {
    std::string input;
    bool withProvider;
    std::string expected;
  } cases[] = {
      {"", true, invalid},
      {" \n\t ", true, invalid},
      {"\xEF\xBB\xBF{" + kV + "}", true, invalid},
      {"[]", true, invalid},
      {R"("text")", true, invalid},
      {"{" + kV + ",", true, invalid},
      {R"({"version":1})", true, invalid},
      {"{" + kV + R"(,"config":{"pid":1001}})", true, invalid},
      {"{" + kV + R"(,"headers":{"a":"b"}})", true, invalid},
      {"null", true, version},
      {R"({"version":"dorvex.payment/v1 "})", true, version},
      {R"({"version":"DORVEX.PAYMENT/V1"})", true, version},
      {R"({"operation":"validate_config"})", true, version},
      {"{" + kV + R"(,"operation":"nope"})", false, unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    RunOutcome r = run(c.withProvider ? &provider : nullptr, c.input);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, c.expected);
  }
  EXPECT_EQ(provider.calls, 0);
}

TEST(RunRPC, OnlyTheFirstValueWithinTheLimitCounts) {
  RecordingProvider provider;
  std::string envelope = "{" + kV + R"(,"operation":"validate_config"})";
  EXPECT_EQ(run(&provider, envelope + "garbage {").out, "{\"ok\":true}\n");

  std::string padded = envelope;
  padded.insert(1, kMaxEnvelopeBytes - envelope.size(), ' ');
  ASSERT_EQ(padded.size(), kMaxEnvelopeBytes);
  EXPECT_EQ(run(&provider, padded + "   ").out, "{\"ok\":true}\n");
  padded.insert(1, " ");
  EXPECT_NE(run(&provider, padded).out.find("invalid_request"), std::string::npos);
}

TEST(RunRPC, UnknownOperationsAreQuoted) {
  RecordingProvider provider;
  struct Case {
    std::string op;
    std::string message;
  } cases[] = {
      {R"("Create_Order")", R"(unknown payment operation \"Create_Order\")"},
      {R"("")", R"(unknown payment operation \"\")"},
      {R"("a\"b\\c\n")", R"(unknown payment operation \"a\\\"b\\\\c\\n\")"},
      {R"("订单")", R"(unknown payment operation \"订单\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    RunOutcome r = run(&provider, "{" + kV + R"(,"operation":)" + c.op + "}");
    EXPECT_EQ(r.out, R"({"ok":false,"code":"provider_error","message":")" + c.message + "\"}\n");
  }
  RunOutcome missing = run(&provider, "{" + kV + "}");
  EXPECT_EQ(missing.out,
            R"({"ok":false,"code":"provider_error","message":"unknown payment operation \"\""})"
            "\n");
  EXPECT_EQ(provider.calls, 0);
}

TEST(RunRPC, RequestRecordsAreReadOnlyOnceTheOperationIsKnown) {
  RecordingProvider provider;
  provider.checkout = {.Mode = "redirect", .Value = "https://pay/?a=1&b=<2>"};
  RunOutcome absent = run(&provider, "{" + kV + R"(,"operation":"create_order"})");
  EXPECT_NE(absent.out.find(R"("code":"provider_error")"), std::string::npos);
  EXPECT_EQ(provider.calls, 0);

  RunOutcome null = run(&provider, "{" + kV + R"(,"operation":"create_order","request":null})");
  EXPECT_EQ(provider.calls, 1);
  EXPECT_EQ(*provider.lastCreate, sdk::CreateRequest{});
  EXPECT_EQ(null.out,
            R"({"ok":true,"data":{"Mode":"redirect","Value":"https://pay/?a=1\u0026b=\u003c2\u003e",)"
            R"("ExpiresAt":"0001-01-01T00:00:00Z"}})" "\n");

  RunOutcome bad = run(&provider, "{" + kV + R"(,"operation":"query_order","request":{"MerchantOrderNo":5}})");
  EXPECT_NE(bad.out.find(R"("code":"provider_error")"), std::string::npos);
  EXPECT_EQ(provider.calls, 1);

  run(&provider, "{" + kV +
                     R"(,"operation":"close_order","config":{"pid":"1"},"request":{"merchantorderno":"C1"}})");
  EXPECT_EQ(provider.lastOperation, "CloseOrder");
  EXPECT_EQ(provider.lastClose->MerchantOrderNo, "C1");
  EXPECT_EQ(provider.lastConfig, (sdk::Config{{"pid", "1"}}));
}

TEST(RunRPC, NotificationBodiesAreStrictBase64) {
  RecordingProvider provider;
  provider.notification = {.EventID = "E"};
  auto envelope = [&](std::string body) {
    return "{" + kV + R"(,"operation":"verify_notification","headers":{"X-A":["1","2"]},"bodyBase64":)" +
           body + "}";
  };
  RunOutcome good = run(&provider, envelope(R"("YT0x\r\nJmI9Mg==")"));
  EXPECT_EQ(*provider.lastBody, "a=1&b=2");
  EXPECT_EQ(provider.lastHeaders->at("X-A"), (std::vector<std::string>{"1", "2"}));
  EXPECT_NE(good.out.find(R"("ok":true,"data":{"eventId":"E")"), std::string::npos);

  provider.calls = 0;
  for (const char* bad : {R"("YT0xJmI9Mg")", R"("YT0x JmI9Mg==")", R"("YT0xJmI9Mg==YQ==")"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(run(&provider, envelope(bad)).out.find(R"("code":"provider_error")"),
              std::string::npos);
  }
  EXPECT_EQ(provider.calls, 0);

  run(&provider, "{" + kV + R"(,"operation":"verify_notification"})");
  EXPECT_EQ(*provider.lastBody, "");
}

// The body and the request record are taken out of the read document rather than copied;
// which member counts must stay as for every other member.
TEST(RunRPC, LaterBodyAndRequestMembersWinAndNullsKeepTheEarlierOne) {
  RecordingProvider provider;
  struct Case {
    std::string members;
    std::string body;
  } cases[] = {
      {R"("bodyBase64":"YQ==","BODYBASE64":"Yg==")", "b"},
      {R"("bodyBase64":"YQ==","bodyBase64":null)", "a"},
      {R"("bodybase64":"YQ==","bodyBase64":"Yw==")", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    run(&provider, "{" + kV + R"(,"operation":"verify_notification",)" + c.members + "}");
    EXPECT_EQ(*provider.lastBody, c.body);
  }
  provider.calls = 0;
  RunOutcome number =
      run(&provider, "{" + kV + R"(,"operation":"verify_notification","bodyBase64":"YQ==","bodyBase64":5})");
  EXPECT_NE(number.out.find(R"("code":"invalid_request")"), std::string::npos);
  EXPECT_EQ(provider.calls, 0);

  run(&provider, "{" + kV +
                     R"(,"operation":"query_order","request":{"MerchantOrderNo":"Q1"},)"
                     R"("Request":{"MerchantOrderNo":"Q2"}})");
  EXPECT_EQ(provider.lastQuery->MerchantOrderNo, "Q2");
  run(&provider, "{" + kV +
                     R"(,"operation":"query_order","request":{"MerchantOrderNo":"Q1"},"request":null})");
  EXPECT_EQ(*provider.lastQuery, sdk::QueryRequest{});
}

// Records hold at most sdk::kMaxRecordEntries entries, whichever way they are spread; one
// more makes the envelope unreadable, and the provider is not called.
TEST(RunRPC, RecordsHoldAtMostTheBoundOfEntries) {
  const std::string invalid = R"({"ok":false,"code":"invalid_request","message":"请求不是有效 JSON"})" "\n";
  auto joined = [](size_t count, std::string_view unit) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      out += i ? "," : "";
      out += unit;
    }
    return out;
  };
  auto settings = [](size_t count) {
    std::string out = "{";
    for (size_t i = 0; i < count; ++i) out += (i ? ",\"s" : "\"s") + std::to_string(i) + "\":\"v\"";
    return out + "}";
  };
  auto headers = [](std::string members) {
    return "{" + kV + R"(,"operation":"verify_notification","headers":{)" + members + "}}";
  };
  auto query = [](std::string members) {
    return "{" + kV + R"(,"operation":"query_order","request":{"MerchantOrderNo":"Q1",)" +
           members + "}}";
  };
  const size_t bound = sdk::kMaxRecordEntries;
  auto allHeaderValues = [&](const RecordingProvider& p) {
    size_t n = 0;
    for (const auto& [name, values] : *p.lastHeaders) n += values.size();
    return n == bound;
  };
  auto queryRead = [](const RecordingProvider& p) { return p.lastQuery->MerchantOrderNo == "Q1"; };
  struct Case {
    std::string name;
    std::function<std::string(size_t entries)> envelope;
    std::function<bool(const RecordingProvider&)> readWhole;  // at the bound
  };
  const Case cases[] = {
      {"config settings",
       [&](size_t n) { return "{" + kV + R"(,"operation":"validate_config","config":)" + settings(n) + "}"; },
       [&](const RecordingProvider& p) { return p.lastConfig.size() == bound; }},
      {"a config given twice",
       [&](size_t n) {
         return "{" + kV + R"(,"operation":"validate_config","config":)" + settings(n) +
                R"(,"CONFIG":)" + settings(n) + "}";
       },
       [&](const RecordingProvider& p) { return p.lastConfig.size() == bound; }},
      {"header values of two headers",
       [&](size_t n) {
         return headers(R"("A":[)" + joined(n / 2, R"("1")") + R"(],"B":[)" +
                        joined(n - n / 2, R"("2")") + "]");
       },
       allHeaderValues},
      {"headers without values",
       [&](size_t n) {
         std::string members;
         for (size_t i = 0; i < n; ++i) members += (i ? ",\"h" : "\"h") + std::to_string(i) + "\":[]";
         return headers(members);
       },
       [&](const RecordingProvider& p) { return p.lastHeaders->size() == bound; }},
      {"members of the request",
       [&](size_t n) { return query(joined(n - 1, R"("x":0)")); },
       queryRead},
      {"members of an object in the request",
       [&](size_t n) { return query(R"("m":{)" + joined(n - 1, R"("x":0)") + "}"); },
       queryRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingProvider provider;
    EXPECT_NE(run(&provider, c.envelope(bound)).out, invalid);
    ASSERT_EQ(provider.calls, 1);
    EXPECT_TRUE(c.readWhole(provider));
    EXPECT_EQ(run(&provider, c.envelope(bound + 1)).out, invalid);
    EXPECT_EQ(provider.calls, 1);
  }
}

TEST(RunRPC, BillDatesAreExactCalendarDates) {
  RecordingProvider provider;
  auto envelope = [&](std::string date) {
    return "{" + kV + R"(,"operation":"download_trade_bill","billDate":")" + date + "\"}";
  };
  RunOutcome ok = run(&provider, envelope("2024-02-29"));
  EXPECT_EQ(ok.out, "{\"ok\":true,\"data\":null}\n");
  EXPECT_EQ(*provider.lastBillDate,
            (platform::Instant{.unixSeconds = 1709164800, .nanos = 0, .offsetSeconds = 0}));
  provider.calls = 0;
  for (const char* bad : {"2024-02-30", " 2024-03-01", "2023-02-29", "2024-3-01", "2024-13-01",
                          "2024-03-01T00:00:00Z", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(run(&provider, envelope(bad)).out.find("provider_error"), std::string::npos);
  }
  EXPECT_EQ(provider.calls, 0);
}

TEST(RunRPC, ProviderErrorsKeepTheirOwnNonBlankCodeOnly) {
  RecordingProvider provider;
  const std::string envelope = "{" + kV + R"(,"operation":"query_order","request":{}})";
  struct Case {
    sdk::Error error;
    std::string expected;
  } cases[] = {
      {sdk::Error::provider({.Code = "epay_x", .Message = "消息", .Temporary = true,
                             .Cause = sdk::Error::plain("secret cause")}),
       R"({"ok":false,"code":"epay_x","message":"消息"})"},
      {sdk::Error::provider({.Code = "  ", .Message = "m"}),
       R"({"ok":false,"code":"provider_error","message":"m"})"},
      {sdk::Error::provider({.Code = " epay_x ", .Message = "m"}),
       R"({"ok":false,"code":" epay_x ","message":"m"})"},
      {sdk::Error::wrap("wrapped", sdk::Error::provider({.Code = "epay_x"})),
       R"({"ok":false,"code":"provider_error","message":"wrapped"})"},
      {sdk::Error::plain(""), R"({"ok":false,"code":"provider_error"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    provider.failWith = c.error;
    provider.result = {.MerchantOrderNo = "dropped"};
    EXPECT_EQ(run(&provider, envelope).out, c.expected + "\n");
  }
}

TEST(RunRPC, ValidateConfigSuccessIsJustOk) {
  RecordingProvider provider;
  RunOutcome r = run(&provider, "{" + kV + R"(,"operation":"validate_config","config":{"pid":"1","pid":"2"}})");
  EXPECT_EQ(r.out, "{\"ok\":true}\n");
  EXPECT_EQ(provider.lastConfig.at("pid"), "2");
}

TEST(RunRPC, AnUnwritableResultWritesNothing) {
  RecordingProvider provider;
  provider.result = {.PaidAt = platform::Instant{.unixSeconds = 253402300800}};
  testsupport::StringReader in("{" + kV + R"(,"operation":"query_order","request":{}})");
  testsupport::StringWriter out;
  EXPECT_FALSE(RunRPC(&provider, in, out));
  EXPECT_EQ(out.data(), "");
}

class FailingWriter final : public platform::ByteWriter {
 public:
  std::expected<void, std::string> write(std::string_view) override {
    return std::unexpected("broken pipe");
  }
};

TEST(RunRPC, AWriteFailureIsTheResult) {
  testsupport::StringReader in("null");
  FailingWriter out;
  EXPECT_FALSE(RunRPC(nullptr, in, out));
}

// What the process entry's input deadline sees through `requestRead`: one notice once reading
// has ended, readable or not, and before the operation, which may wait on the gateway for far
// longer than the deadline leaves.
struct ReadNotices {
  static inline int count = 0;
  static inline size_t consumedThen = 0;
  static inline int operationsThen = -1;
  static inline const testsupport::StringReader* input = nullptr;
  static inline const RecordingProvider* provider = nullptr;
  static void note() {
    ++count;
    consumedThen = input->consumed();
    operationsThen = provider->calls;
  }
};

TEST(RunRPC, RequestReadIsNotedOnceReadingEndsBeforeTheOperation) {
  const std::string valid = "{" + kV + R"(,"operation":"validate_config"})";
  for (const std::string& envelope : {valid, valid + " trailing bytes", "{" + kV + ","}) {
    SCOPED_TRACE(envelope);
    RecordingProvider provider;
    testsupport::StringReader in(envelope, 4);
    testsupport::StringWriter out;
    ReadNotices::count = 0;
    ReadNotices::input = &in;
    ReadNotices::provider = &provider;

    ASSERT_TRUE(RunRPC(&provider, in, out, ReadNotices::note));

    EXPECT_EQ(ReadNotices::count, 1);
    EXPECT_GE(ReadNotices::consumedThen, std::min(envelope.size(), valid.size()));
    EXPECT_EQ(ReadNotices::operationsThen, 0);
    EXPECT_FALSE(out.data().empty());
  }
}

// The answer of the input deadline is written as it stands; it must be what RunRPC writes for
// a request that cannot be read.
TEST(WriteRPC, TheInvalidRequestResponseIsWhatAnUnreadableRequestGets) {
  RecordingProvider provider;
  EXPECT_EQ(run(&provider, "{" + kV + ",").out, kInvalidRequestResponse);
}

// The out-of-memory answer is written as it stands; it must be what writeRPC would compose.
TEST(WriteRPC, TheInternalErrorResponseIsComposedByTheUsualRules) {
  testsupport::StringWriter out;
  ASSERT_TRUE(writeRPC(out, rpcResponse{.OK = false,
                                        .Code = "internal_error",
                                        .Message = "支付插件内部错误"}));
  EXPECT_EQ(out.data(), kInternalErrorResponse);
}

}  // namespace
}  // namespace plugins
