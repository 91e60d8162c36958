// Tests of Instant: calendar arithmetic, RFC 3339 reading and writing, and the local time zone.
#include "platform/instant.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "support/time_zone.h"

namespace platform {
namespace {

using testsupport::kBerlinZone;
using testsupport::kChinaZone;
using testsupport::kNewYorkZone;
using testsupport::ScopedTimeZone;

constexpr int32_t kHour = 3600;

TEST(CalendarTest, DaysFromCivilAgreesWithTheCLibraryAcrossYears0To9999) {
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(daysFromCivil(1, 1, 1), -719162);
  EXPECT_EQ(daysFromCivil(9999, 12, 31), 2932896);
  EXPECT_EQ(daysFromCivil(0, 12, 31), -719163);
  EXPECT_EQ(daysFromCivil(0, 1, 1), -719163 - 365);  // year 0 is a leap year
  // Every 13th day from year 0 to 9999: both directions against timegm/gmtime_r.
  for (int64_t days = daysFromCivil(0, 1, 1); days <= 2932896; days += 13) {
    time_t t = static_cast<time_t>(days * 86400 + 45296);  // 12:34:56
    struct tm expected {};
    ASSERT_NE(gmtime_r(&t, &expected), nullptr);
    CivilTime civil = civilOf(Instant{days * 86400 + 45296, 0, 0});
    ASSERT_EQ(civil.year, expected.tm_year + 1900) << days;
    ASSERT_EQ(civil.month, expected.tm_mon + 1) << days;
    ASSERT_EQ(civil.day, expected.tm_mday) << days;
    ASSERT_EQ(civil.hour * 3600 + civil.minute * 60 + civil.second, 45296);
    ASSERT_EQ(daysFromCivil(civil.year, civil.month, civil.day), days);
  }
}

TEST(CalendarTest, ValidDates) {
  struct Case { int year, month, day; bool valid; };
  const std::vector<Case> cases = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
      {0, 2, 29, true},     {2024, 4, 31, false}, {2024, 4, 30, true},  {2024, 12, 31, true},
      {2024, 0, 1, false},  {2024, 13, 1, false}, {2024, 1, 0, false},  {2024, 1, 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    EXPECT_EQ(isValidDate(c.year, c.month, c.day), c.valid);
  }
}

TEST(CalendarTest, CivilFieldsFollowTheInstantsOffset) {
  CivilTime east = civilOf(Instant{0, 5, 8 * kHour});
  EXPECT_EQ(east.year, 1970);
  EXPECT_EQ(east.hour, 8);
  EXPECT_EQ(east.nanos, 5);
  CivilTime west = civilOf(Instant{0, 0, -1});
  EXPECT_EQ(west.year, 1969);
  EXPECT_EQ(west.month, 12);
  EXPECT_EQ(west.day, 31);
  EXPECT_EQ(west.second, 59);
  CivilTime zero = civilOf(Instant{});
  EXPECT_EQ(zero.year, 1);
  EXPECT_EQ(zero.month, 1);
  EXPECT_EQ(zero.day, 1);

  Instant back = instantFromCivil(CivilTime{2024, 3, 1, 12, 30, 45, 250'000'000}, 8 * kHour);
  EXPECT_EQ(back, (Instant{1709267445, 250'000'000, 8 * kHour}));
}

struct ParseCase {
  std::string text;
  Instant expected;
};

TEST(RFC3339Test, ReadsTheDateTimeAndKeepsItsOffset) {
  const std::vector<ParseCase> cases = {
      {"1970-01-01T00:00:00Z", Instant{0, 0, 0}},
      {"2024-03-01T12:30:45+08:00", Instant{1709267445, 0, 8 * kHour}},
      {"2024-03-01T04:30:45Z", Instant{1709267445, 0, 0}},
      {"1996-12-19T16:39:57-08:00", Instant{851042397, 0, -8 * kHour}},
      {"1985-04-12T23:20:50.52Z", Instant{482196050, 520'000'000, 0}},
      {"1985-04-12T23:20:50.000000001Z", Instant{482196050, 1, 0}},
      {"1985-04-12T23:20:50.0Z", Instant{482196050, 0, 0}},
      {"2024-03-01T12:30:45-00:00", Instant{1709296245, 0, 0}},
      {"2024-03-01T12:30:45+05:45", Instant{1709296245 - 5 * kHour - 45 * 60, 0, 20700}},
      {"2024-03-01T12:30:45+23:59", Instant{1709296245 - 86340, 0, 86340}},
      {"0001-01-01T00:00:00Z", Instant{}},
      {"0000-01-01T00:00:00Z", Instant{-62167219200, 0, 0}},
      {"9999-12-31T23:59:59Z", Instant{253402300799, 0, 0}},
      {"2024-02-29T00:00:00Z", Instant{1709164800, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseRFC3339(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
  }
}

struct RefusalCase {
  std::string text;
  std::string fault;  // part of the error text
};

TEST(RFC3339Test, RefusesEverythingElseAndSaysWhy) {
  const std::vector<RefusalCase> cases = {
      {"", "empty"},
      {"2024-03-01t12:30:45Z", "\"T\""},
      {"2024-03-01 12:30:45Z", "\"T\""},
      {"2024-03-01T12:30:45z", "\"Z\""},
      {"2024-03-01T12:30:45", "\"Z\""},
      {"2024-03-01T12:30Z", "\":\""},
      {"2024-03-01", "\"T\""},
      {"24-03-01T12:30:45Z", "year"},
      {"+2024-03-01T12:30:45Z", "year"},
      {"12024-03-01T12:30:45Z", "\"-\""},
      {"2024-3-01T12:30:45Z", "month"},
      {"2024-13-01T12:30:45Z", "month out of range"},
      {"2024-00-01T12:30:45Z", "month out of range"},
      {"2024-02-30T12:30:45Z", "day out of range"},
      {"2023-02-29T12:30:45Z", "day out of range"},
      {"2024-03-01T24:00:00Z", "hour out of range"},
      {"2024-03-01T12:60:00Z", "minute out of range"},
      {"2024-03-01T12:30:60Z", "second out of range"},
      {"2024-03-01T12:30:45.Z", "digits"},
      {"2024-03-01T12:30:45.1234567890Z", "nine digits"},
      {"2024-03-01T12:30:45,5Z", "\"Z\""},
      {"2024-03-01T12:30:45+0800", "offset"},
      {"2024-03-01T12:30:45+8:00", "offset"},
      {"2024-03-01T12:30:45+24:00", "offset hours out of range"},
      {"2024-03-01T12:30:45+08:60", "offset minutes out of range"},
      {"2024-03-01T12:30:45Z ", "after"},
      {" 2024-03-01T12:30:45Z", "year"},
      {"1709267445", "\"-\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseRFC3339(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find(c.fault), std::string::npos) << parsed.error();
  }
}

TEST(RFC3339Test, GatewayFractionSyntaxTakesCommasAndCutsLongFractions) {
  FractionSyntax gateway{.commaAllowed = true, .anyLength = true};
  auto comma = parseRFC3339("2024-03-01T12:30:45,25Z", gateway);
  ASSERT_TRUE(comma) << comma.error();
  EXPECT_EQ(comma->nanos, 250'000'000);
  auto longer = parseRFC3339("2024-03-01T12:30:45.1234567899Z", gateway);
  ASSERT_TRUE(longer) << longer.error();
  EXPECT_EQ(longer->nanos, 123456789);
  EXPECT_FALSE(parseRFC3339("2024-03-01T12:30:45,Z", gateway));
}

struct FormatCase {
  Instant instant;
  std::string text;
};

TEST(RFC3339Test, WritesInTheInstantsOwnOffset) {
  const std::vector<FormatCase> cases = {
      {Instant{}, "0001-01-01T00:00:00Z"},
      {Instant{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {Instant{1709267445, 0, 8 * kHour}, "2024-03-01T12:30:45+08:00"},
      {Instant{1709267445, 500'000'000, 0}, "2024-03-01T04:30:45.5Z"},
      {Instant{1709267445, 123456789, -(5 * kHour + 30 * 60)}, "2024-02-29T23:00:45.123456789-05:30"},
      {Instant{1709267445, 1000, 0}, "2024-03-01T04:30:45.000001Z"},
      {Instant{-62167219200, 0, 0}, "0000-01-01T00:00:00Z"},
      {Instant{253402300799, 999'999'999, 0}, "9999-12-31T23:59:59.999999999Z"},
      // An offset with seconds (local mean time) is written to the minute, same moment.
      {Instant{-2177481943, 0, 8 * kHour + 5 * 60 + 43}, "1900-12-31T23:59:17+08:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = formatRFC3339(c.instant);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
    auto back = parseRFC3339(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->sameMoment(c.instant));
  }
}

TEST(RFC3339Test, RefusesToWriteYearsOutside0To9999) {
  EXPECT_FALSE(formatRFC3339(Instant{253402300800, 0, 0}));       // 10000-01-01T00:00:00Z
  EXPECT_FALSE(formatRFC3339(Instant{253402300799, 0, kHour}));   // 10000 in its own offset
  EXPECT_FALSE(formatRFC3339(Instant{-62167219201, 0, 0}));       // year -1
  EXPECT_FALSE(formatRFC3339(Instant{-62167219200, 0, -kHour}));  // year -1 in its own offset
  EXPECT_FALSE(formatRFC3339(Instant{INT64_MAX, 0, 8 * kHour}));
  EXPECT_FALSE(formatRFC3339(Instant{INT64_MIN, 0, -8 * kHour}));
  EXPECT_FALSE(formatRFC3339(Instant{0, 1'000'000'000, 0}));
  EXPECT_FALSE(formatRFC3339(Instant{0, 0, 24 * kHour}));
}

TEST(LocalZoneTest, OffsetIsTheZonesOffsetAtThatMoment) {
  {
    ScopedTimeZone zone(kChinaZone);
    EXPECT_EQ(localOffsetAt(1709267445), 8 * kHour);
  }
  {
    ScopedTimeZone zone(kNewYorkZone);  // a TZ change after start-up is honoured
    EXPECT_EQ(localOffsetAt(1705338000), -5 * kHour);  // January
    EXPECT_EQ(localOffsetAt(1719849600), -4 * kHour);  // July
  }
  {
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(localOffsetAt(1719849600), 0);
  }
}

struct LocalCase {
  const char* zone;
  CivilTime wall;
  Instant expected;
};

TEST(LocalZoneTest, WallClockTimesCarryTheOffsetInForceThen) {
  const std::vector<LocalCase> cases = {
      {kChinaZone, {2024, 3, 1, 12, 30, 45, 250'000'000}, {1709267445, 250'000'000, 8 * kHour}},
      {kNewYorkZone, {2024, 1, 15, 12, 0, 0}, {1705338000, 0, -5 * kHour}},
      {kNewYorkZone, {2024, 7, 1, 12, 0, 0}, {1719849600, 0, -4 * kHour}},
      // Clocks turned forward at 02:00: 02:30 does not exist and lands at 03:30 EDT.
      {kNewYorkZone, {2024, 3, 10, 2, 30, 0}, {1710055800, 0, -4 * kHour}},
      // Clocks turned back at 02:00: 01:30 happens twice; the first (EDT) is taken.
      {kNewYorkZone, {2024, 11, 3, 1, 30, 0}, {1730611800, 0, -4 * kHour}},
      // The same rules east of Greenwich.
      {kBerlinZone, {2024, 10, 27, 2, 30, 0}, {1729989000, 0, 2 * kHour}},
      {kBerlinZone, {2024, 3, 31, 2, 30, 0}, {1711848600, 0, 2 * kHour}},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + *formatRFC3339(c.expected));
    EXPECT_EQ(localInstantFromCivil(c.wall), c.expected);
  }
}

TEST(LocalZoneTest, NowCarriesTheLocalOffset) {
  ScopedTimeZone zone(kChinaZone);
  Instant now = nowLocal();
  EXPECT_EQ(now.offsetSeconds, 8 * kHour);
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1'000'000'000);
  EXPECT_GT(now.unixSeconds, 1704067200);  // after 2024-01-01
}

TEST(InstantTest, AddSecondsKeepsOffsetAndFraction) {
  Instant start{1709267445, 7, 8 * kHour};
  EXPECT_EQ(addSeconds(start, 600), (Instant{1709268045, 7, 8 * kHour}));
  EXPECT_EQ(addSeconds(start, -86400), (Instant{1709181045, 7, 8 * kHour}));
  EXPECT_TRUE(Instant{}.isZero());
  EXPECT_FALSE(addSeconds(Instant{}, 1).isZero());
}

}  // namespace
}  // namespace platform
