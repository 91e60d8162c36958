// Tests of the provider contract: error values and the JSON forms of the records.
#include "payment-sdk/types.h"

#include <gtest/gtest.h>

namespace sdk {
namespace {

TEST(Errors, ProviderErrorTextIsMessageElseCode) {
  EXPECT_EQ(Error::provider({.Code = "epay_sign_failed"}).text(), "epay_sign_failed");
  EXPECT_EQ(Error::provider({.Code = "c", .Message = " "}).text(), " ");
  EXPECT_EQ(Error::provider({.Code = "c", .Message = "消息"}).text(), "消息");
}

TEST(Errors, IdentityFollowsTheCauseChainButKindDoesNot) {
  Error inner = Error::provider({.Code = "c", .Cause = ErrTradeBillNotFound()});
  Error outer = Error::wrap("outer: " + inner.text(), inner);
  EXPECT_TRUE(outer.is(ErrTradeBillNotFound()));
  EXPECT_TRUE(inner.is(ErrTradeBillNotFound()));
  EXPECT_FALSE(outer.is(ErrOrderNotFound()));
  EXPECT_EQ(outer.asProviderError(), nullptr);
  ASSERT_NE(inner.asProviderError(), nullptr);
  // Same text, different identity.
  EXPECT_FALSE(Error::plain(ErrTradeBillNotFound().text()).is(ErrTradeBillNotFound()));
}

TEST(Errors, CodedErrorsCarryTheListedCodeMessageAndFlag) {
  constexpr ErrorKind kind{"epay_x", "固定消息", true};
  const Error cause = Error::plain("cause");
  struct Case {
    Error error;
    std::string message;
    const Error* cause;
  } cases[] = {
      {codedError(kind), "固定消息", nullptr},
      {codedError(kind, cause), "固定消息", &cause},
      {codedError(kind, "固定消息 503"), "固定消息 503", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.text(), c.message);
    const ProviderError* pe = c.error.asProviderError();
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->Code, "epay_x");
    EXPECT_EQ(pe->Message, c.message);
    EXPECT_TRUE(pe->Temporary);
    EXPECT_EQ(pe->Cause.has_value(), c.cause != nullptr);
    EXPECT_EQ(c.error.is(cause), c.cause != nullptr);
  }
  EXPECT_FALSE(codedError({"epay_y", "m"}).asProviderError()->Temporary);
}

TEST(Errors, AFailureWrappingACauseLeadsWithItsOwnText) {
  const Error cause = Error::provider({.Code = "c", .Message = "内层"});
  auto failed = fail("外层: ", cause);
  EXPECT_EQ(failed.error().text(), "外层: 内层");
  EXPECT_TRUE(failed.error().is(cause));
  EXPECT_EQ(failed.error().asProviderError(), nullptr);
}

platform::JsonValue parse(std::string_view text) {
  size_t consumed = 0;
  auto v = platform::parseJsonPrefix(text, consumed);
  EXPECT_TRUE(v) << text;
  return v ? *v : platform::JsonValue{};
}

Instant at(int64_t unixSeconds, int32_t nanos, int32_t offset) {
  return Instant{.unixSeconds = unixSeconds, .nanos = nanos, .offsetSeconds = offset};
}

TEST(RecordForms, CreateRequestReadsAnyLetterCase) {
  const char* forms[] = {
      R"({"MerchantOrderNo":"A1","Description":"d","AmountFen":1990,"Currency":"CNY",
          "ExpiresAt":"2024-06-01T12:00:00+08:00","NotifyURL":"n","ReturnURL":"r"})",
      R"({"merchantorderno":"A1","description":"d","amountfen":1990,"currency":"CNY",
          "expiresat":"2024-06-01T12:00:00+08:00","notifyurl":"n","returnurl":"r"})",
      R"({"merchantOrderNo":"A1","description":"d","amountFen":1990,"currency":"CNY",
          "expiresAt":"2024-06-01T12:00:00+08:00","notifyUrl":"n","returnUrl":"r"})",
  };
  for (const char* json : forms) {
    SCOPED_TRACE(json);
    CreateRequest r;
    ASSERT_TRUE(readJSON(parse(json), r));
    EXPECT_EQ(r, (CreateRequest{"A1", "d", 1990, "CNY", at(1717214400, 0, 8 * 3600), "n", "r"}));
  }
}

TEST(RecordForms, CreateRequestTypeRules) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"ExpiresAt":null})", true},
      {R"({})", true},
      {R"({"ExpiresAt":""})", false},
      {R"({"ExpiresAt":"2024-06-01 12:00:00"})", false},
      {R"({"ExpiresAt":12})", false},
      {R"({"AmountFen":10.5})", false},
      {R"({"AmountFen":1e3})", false},
      {R"({"AmountFen":"100"})", false},
      {R"({"MerchantOrderNo":7})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    CreateRequest r;
    auto result = readJSON(parse(c.json), r);
    EXPECT_EQ(result.has_value(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(r.ExpiresAt.isZero());
    }
  }
}

std::string written(const auto& record) {
  platform::JsonWriter w;
  auto ok = writeJSON(w, record);
  EXPECT_TRUE(ok);
  return w.text();
}

TEST(RecordForms, ResultOmitsOnlyAnEmptyTradeNumber) {
  Result r{.MerchantOrderNo = "A1", .ProviderStatus = "0", .AmountFen = 100, .Currency = "CNY"};
  EXPECT_EQ(written(r),
            R"({"merchantOrderNo":"A1","providerStatus":"0","amountFen":100,"currency":"CNY",)"
            R"("paid":false,"closed":false,"paidAt":"0001-01-01T00:00:00Z"})");
}

TEST(RecordForms, NotificationIsOneFlatObject) {
  Notification n{.EventID = "E",
                 .result = {.MerchantOrderNo = "A1",
                            .ProviderTradeNo = "T1",
                            .ProviderStatus = "TRADE_SUCCESS",
                            .AmountFen = 100,
                            .Currency = "CNY",
                            .Paid = true,
                            .PaidAt = at(1709267445, 500'000'000, 8 * 3600)}};
  EXPECT_EQ(written(n),
            R"({"eventId":"E","merchantOrderNo":"A1","providerTradeNo":"T1",)"
            R"("providerStatus":"TRADE_SUCCESS","amountFen":100,"currency":"CNY","paid":true,)"
            R"("closed":false,"paidAt":"2024-03-01T12:30:45.5+08:00"})");
}

TEST(RecordForms, CheckoutAndBillRecordUseCapitalisedNames) {
  Checkout c{.Mode = "redirect", .Value = "https://p/?a=1&b=2", .ExpiresAt = at(0, 0, 0)};
  EXPECT_EQ(written(c),
            R"({"Mode":"redirect","Value":"https://p/?a=1\u0026b=2",)"
            R"("ExpiresAt":"1970-01-01T00:00:00Z"})");
  BillRecord b{.MerchantOrderNo = "A", .AmountFen = 1};
  EXPECT_EQ(written(b),
            R"({"MerchantOrderNo":"A","ProviderTradeNo":"","ProviderStatus":"","AmountFen":1,)"
            R"("Currency":"","PaidAt":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(written(BillList{}), "null");
  EXPECT_EQ(written(BillList{std::vector<BillRecord>{}}), "[]");
}

TEST(RecordForms, DescriptorOmissions) {
  Descriptor d{.ID = "i", .PluginID = "p", .Name = "n", .Icon = "c", .CheckoutMode = "m",
               .IdentityFields = std::vector<std::string>{},
               .NotificationSuccess = {200, "text/plain", "success"}};
  EXPECT_EQ(written(d),
            R"({"id":"i","pluginId":"p","name":"n","icon":"c","checkoutMode":"m",)"
            R"("notificationSuccess":{"Status":200,"ContentType":"text/plain","Body":"success"},)"
            R"("notificationFailure":{"Status":0,"ContentType":"","Body":""}})");
}

TEST(RecordForms, InstantsOutsideYearsZeroToNineThousandNineHundredNinetyNineCannotBeWritten) {
  platform::JsonWriter w;
  Result r{.PaidAt = at(253402300800, 0, 0)};  // 10000-01-01T00:00:00Z
  EXPECT_FALSE(writeJSON(w, r));
}

}  // namespace
}  // namespace sdk
