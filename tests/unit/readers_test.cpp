// Tests of the gateway field readers: yuan amounts, gateway times and alternative fields.
#include "payment-plugins/readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "support/time_zone.h"

namespace plugins {
namespace {

using testsupport::kChinaZone;
using testsupport::kNewYorkZone;
using testsupport::ScopedTimeZone;

constexpr int32_t kHour = 3600;

struct AmountCase {
  std::string text;
  int64_t fen;
};

TEST(ParseYuanToFenTest, ReadsPlainDecimalYuan) {
  const std::vector<AmountCase> cases = {
      {"12.3", 1230},
      {"12.30", 1230},
      {"12", 1200},
      {"12.", 1200},
      {"0.01", 1},
      {" 8.88 ", 888},
      {"\u30008.88\u00a0", 888},
      {"007.5", 750},
      {"0", 0},
      {"0.00", 0},
      {"+1.5", 150},
      {"1.+", 100},   // a fraction of a lone sign reads as zero once padded
      {"1.-", 100},
      {"1.+5", 105},
      {"1.-0", 100},
      {"92233720368547758.07", 9223372036854775807},
      {"92233720368547758", 9223372036854775800},
      {"00000000000000000000001.99", 199},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::quoteText(c.text));
    auto fen = parseYuanToFen(c.text);
    ASSERT_TRUE(fen) << fen.error().text();
    EXPECT_EQ(*fen, c.fen);
  }
}

struct AmountErrorCase {
  std::string text;
  std::string error;
};

TEST(ParseYuanToFenTest, RefusesEverythingElseInStepOrder) {
  const std::string kInvalid = "invalid amount";
  const std::string kPrecision = "invalid amount precision";
  const std::vector<AmountErrorCase> cases = {
      {"", kInvalid},
      {"   ", kInvalid},
      {"-1", kInvalid},
      {"-0", kInvalid},
      {".5", kInvalid},
      {"1.2.3", kInvalid},
      {"1.234.5", kInvalid},  // too many pieces is found before the precision
      {"1,00", kInvalid},
      {"1e3", kInvalid},
      {"1. 5", kInvalid},
      {"1 .5", kInvalid},
      {"1_000", kInvalid},
      {"+", kInvalid},
      {"++1", kInvalid},
      {"+-1", kInvalid},
      {"１", kInvalid},     // full-width digit
      {"0x10", kInvalid},
      {"1.234", kPrecision},
      {"1.abc", kPrecision},  // length is tested before the contents
      {"1.2a", kInvalid},
      {"abc.123", kInvalid},  // the yuan part is read before the fraction's length
      {"1.-5", kInvalid},
      {"92233720368547758.08", kInvalid},
      {"92233720368547759", kInvalid},
      {"9223372036854775807", kInvalid},
      {"99999999999999999999", kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::quoteText(c.text));
    auto fen = parseYuanToFen(c.text);
    ASSERT_FALSE(fen) << *fen;
    EXPECT_EQ(fen.error().text(), c.error);
    EXPECT_EQ(fen.error().cause(), nullptr);
  }
}

struct TimeCase {
  std::string text;
  platform::Instant expected;
};

TEST(ParseEpayTimeTest, ReadsThePlainFormInTheLocalZoneAndRFC3339WithItsOwnOffset) {
  ScopedTimeZone zone(kChinaZone);
  const std::vector<TimeCase> cases = {
      {"2024-03-01 12:30:45", {1709267445, 0, 8 * kHour}},
      {" 2024-03-01T12:30:45Z ", {1709296245, 0, 0}},
      {"2024-03-01T12:30:45+08:00", {1709267445, 0, 8 * kHour}},
      {"2024-03-01T12:30:45-05:00", {1709314245, 0, -5 * kHour}},
      {"2024-03-01 12:30:45.250", {1709267445, 250'000'000, 8 * kHour}},
      {"2024-03-01 12:30:45,5", {1709267445, 500'000'000, 8 * kHour}},
      {"2024-03-01T12:30:45,125Z", {1709296245, 125'000'000, 0}},
      {"2024-03-01T12:30:45.1234567891+08:00", {1709267445, 123456789, 8 * kHour}},
      {"\u30002024-03-01 12:30:45\t", {1709267445, 0, 8 * kHour}},
      {"2024-02-29 23:59:59", {1709222399, 0, 8 * kHour}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::quoteText(c.text));
    EXPECT_EQ(parseEpayTime(c.text), c.expected);
  }
}

TEST(ParseEpayTimeTest, PlainFormTakesTheOffsetInForceAtThatMoment) {
  ScopedTimeZone zone(kNewYorkZone);
  EXPECT_EQ(parseEpayTime("2024-01-15 12:00:00"), (platform::Instant{1705338000, 0, -5 * kHour}));
  EXPECT_EQ(parseEpayTime("2024-07-01 12:00:00"), (platform::Instant{1719849600, 0, -4 * kHour}));
}

TEST(ParseEpayTimeTest, GivesTheZeroInstantForAnythingElse) {
  ScopedTimeZone zone(kChinaZone);
  const std::vector<std::string> cases = {
      "",
      "   ",
      "2024-03-01",
      "2024/03/01 12:30:45",
      "2024-02-30 12:30:45",
      "2023-02-29 12:30:45",
      "2024-03-01 24:00:00",
      "2024-03-01 12:60:00",
      "2024-03-01 12:30:60",
      "2024-03-01 12:30:45 PM",
      "2024-03-01 12:30:45Z",
      "2024-03-01T12:30:45",
      "2024-03-01t12:30:45Z",
      "2024-03-01T12:30:45+0800",
      "2024-03-01 12:30:45.",
      "2024-03-01 12:30",
      "2024-03-01  12:30:45",
      "2024-3-1 12:30:45",
      "1709267445",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(platform::quoteText(text));
    EXPECT_TRUE(parseEpayTime(text).isZero());
  }
}

TEST(FirstNonEmptyTest, TakesTheFirstNonBlankValueTrimmed) {
  EXPECT_EQ(firstNonEmpty({"", " b ", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({" ", "\t"}), "");
  EXPECT_EQ(firstNonEmpty({"a ", "b"}), "a");
  EXPECT_EQ(firstNonEmpty({"\u3000", "\u00a0x\u3000"}), "x");
  EXPECT_EQ(firstNonEmpty({}), "");
}

}  // namespace
}  // namespace plugins
