// Tests of Instant: calendar arithmetic, RFC 3339 reading and writing, and the local time zone.
#include "platform/instant.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/time_zone.h"

namespace platform {
namespace {

using testsupport::kBerlinZone;
using testsupport::kChinaZone;
using testsupport::kNewYorkZone;
using testsupport::ScopedTimeZone;

// The same point in time, whatever the offsets.
bool sameMoment(const Instant& a, const Instant& b) {
  // The offset is left out, so 12:30:45+08:00 and 04:30:45Z count as equal; nanos are compared, so
  // a lost fraction does not.
  return a.unixSeconds == b.unixSeconds && a.nanos == b.nanos;
}

// Offsets are held in seconds east of UTC, so 8 * kHour is 28800 and zones west of Greenwich are
// negative.
constexpr int32_t kHour = 3600;

// Fixed day numbers come first, then a sweep against the C library. The sweep spans 25 Gregorian
// cycles of 146097 days, and 13 shares no factor with that length, so its steps land on each day
// of the 400-year cycle at least once.
TEST(CalendarTest, DaysFromCivilAgreesWithTheCLibraryAcrossYears0To9999) {
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(daysFromCivil(1, 1, 1), -719162);
  EXPECT_EQ(daysFromCivil(9999, 12, 31), 2932896);
  EXPECT_EQ(daysFromCivil(0, 12, 31), -719163);
  EXPECT_EQ(daysFromCivil(0, 1, 1), -719163 - 365);  // year 0 is a leap year
  // Every 13th day from year 0 to 9999: both directions against timegm/gmtime_r.
  for (int64_t days = daysFromCivil(0, 1, 1); days <= 2932896; days += 13) {
    // The time of day is not midnight, so days before 1970 need rounding down: day -1 gives -41104
    // seconds, which belongs to day -1, while division that cuts toward zero would say day 0.
    time_t t = static_cast<time_t>(days * 86400 + 45296);  // 12:34:56
    struct tm expected {};
    ASSERT_NE(gmtime_r(&t, &expected), nullptr);
    CivilTime civil = civilOf(Instant{days * 86400 + 45296, 0, 0});
    // A fatal assertion ends the sweep at the first mismatch, and the streamed day number tells
    // which day it was.
    ASSERT_EQ(civil.year, expected.tm_year + 1900) << days;
    ASSERT_EQ(civil.month, expected.tm_mon + 1) << days;
    ASSERT_EQ(civil.day, expected.tm_mday) << days;
    ASSERT_EQ(civil.hour * 3600 + civil.minute * 60 + civil.second, 45296);
    ASSERT_EQ(daysFromCivil(civil.year, civil.month, civil.day), days);
  }
}

TEST(CalendarTest, YearsFarOutside0To9999AgreeWithTheCLibrary) {
  // Around the ends of std::chrono::year (-32767..32767) and far beyond, both directions.
  const std::pair<int, int> monthDays[] = {{1, 1}, {2, 28}, {3, 1}, {12, 31}};
  // Around -32768 and 32767 a year kept in 16 bits would wrap; -401 and -1 exercise negative years
  // closer to the start of the calendar.
  for (int year : {-1'000'000, -32769, -32768, -32767, -401, -1, 32767, 32768, 40000, 1'000'000}) {
    for (auto [month, day] : monthDays) {
      SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day));
      struct tm fields {};
      fields.tm_year = year - 1900;
      fields.tm_mon = month - 1;
      fields.tm_mday = day;
      // The hour, minute and second fields stay zero, so timegm returns midnight UTC and the
      // result must be an exact multiple of 86400.
      const int64_t seconds = timegm(&fields);
      EXPECT_EQ(daysFromCivil(year, month, day) * 86400, seconds);
      // The last second of the day, 23:59:59, must still belong to the same date; one second more
      // would be the next day.
      CivilTime civil = civilOf(Instant{seconds + 86399, 0, 0});
      EXPECT_EQ(civil.year, year);
      EXPECT_EQ(civil.month, month);
      EXPECT_EQ(civil.day, day);
      EXPECT_EQ(civil.hour * 3600 + civil.minute * 60 + civil.second, 86399);
    }
  }
}

TEST(CalendarTest, ValidDates) {
  struct Case { int year, month, day; bool valid; };
  // The leap rule runs through zero and below it: -4 and -40000 are leap years, -1 is not, and
  // 40100 fails because it divides by 100 but not by 400. In eight bits 257 and -255 both become
  // 1, which would pass as a valid month or day.
  const std::vector<Case> cases = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
      {0, 2, 29, true},     {2024, 4, 31, false}, {2024, 4, 30, true},  {2024, 12, 31, true},
      {2024, 0, 1, false},  {2024, 13, 1, false}, {2024, 1, 0, false},  {2024, 1, 32, false},
      // Months and days that a byte would wrap into range.
      {2024, 257, 1, false}, {2024, 1, 257, false}, {2024, -255, 1, false},
      // Leap years beyond the years std::chrono::year holds.
      {40000, 2, 29, true}, {40100, 2, 29, false}, {-40000, 2, 29, true}, {-4, 2, 29, true},
      {-1, 2, 29, false},   {32769, 2, 29, false},  {1'000'004, 2, 29, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    EXPECT_EQ(isValidDate(c.year, c.month, c.day), c.valid);
  }
}

TEST(CalendarTest, CivilFieldsFollowTheInstantsOffset) {
  // The fields are those of unixSeconds plus the offset: 0 + 28800 is 08:00 on the first day of
  // 1970.
  CivilTime east = civilOf(Instant{0, 5, 8 * kHour});
  EXPECT_EQ(east.year, 1970);
  EXPECT_EQ(east.hour, 8);
  EXPECT_EQ(east.nanos, 5);
  // One second west of UTC is enough to step back over the day, month and year together: 0 - 1 is
  // 1969-12-31T23:59:59.
  CivilTime west = civilOf(Instant{0, 0, -1});
  EXPECT_EQ(west.year, 1969);
  EXPECT_EQ(west.month, 12);
  EXPECT_EQ(west.day, 31);
  EXPECT_EQ(west.second, 59);
  // A default Instant is the start of year 1, not the Unix epoch; its unixSeconds is -719162 *
  // 86400 = -62135596800.
  CivilTime zero = civilOf(Instant{});
  EXPECT_EQ(zero.year, 1);
  EXPECT_EQ(zero.month, 1);
  EXPECT_EQ(zero.day, 1);

  // The way back subtracts the offset: 12:30:45 read as UTC is 1709296245, and 28800 less gives
  // 1709267445.
  Instant back = instantFromCivil(CivilTime{2024, 3, 1, 12, 30, 45, 250'000'000}, 8 * kHour);
  EXPECT_EQ(back, (Instant{1709267445, 250'000'000, 8 * kHour}));
}

struct ParseCase {
  std::string text;
  Instant expected;
};

TEST(RFC3339Test, ReadsTheDateTimeAndKeepsItsOffset) {
  // An offset east of UTC makes the moment earlier, so +05:45 takes 20700 seconds off the wall
  // time. "-00:00" is read as plain UTC. The long fractions show that digits past the ninth are
  // accepted but carry no weight: twenty nines would not fit a 64-bit integer, and a 1 after a
  // thousand zeros leaves nanos at 0.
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
      // Fractions of any length, cut (not rounded) to nanoseconds.
      {"2024-01-01T00:00:00.1234567891Z", Instant{1704067200, 123456789, 0}},
      {"2024-01-01T00:00:00.99999999999999999999Z", Instant{1704067200, 999999999, 0}},
      {"2024-01-01T00:00:00." + std::string(1000, '0') + "1Z", Instant{1704067200, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseRFC3339(c.text);
    // The result holds either an Instant or an error text, so success has to be established before
    // it is dereferenced.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
  }
}

struct RefusalCase {
  std::string text;
  // Matched as a substring, so the wording around it may change as long as the message still names
  // the field or the character expected.
  std::string fault;  // part of the error text
};

TEST(RFC3339Test, RefusesEverythingElseAndSaysWhy) {
  // The error names the first fault met from the left. "12024-03-01..." yields the year 1202 and
  // then a 4 where "-" belongs, and "1709267445" fails the same way after 1709. The day is checked
  // against its own month and year, so 2023-02-29 is refused though 2024-02-29 is read. Second 60
  // is refused, which leaves no way to write a leap second.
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
    // Fatal, because the next line reads the error, which exists only when parsing failed.
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find(c.fault), std::string::npos) << parsed.error();
  }
}

TEST(RFC3339Test, GatewayFractionSyntaxAlsoTakesACommaForThePoint) {
  // The comma has to be asked for: without this argument the parser refuses "12:30:45,5Z".
  FractionSyntax gateway{.commaAllowed = true};
  auto comma = parseRFC3339("2024-03-01T12:30:45,25Z", gateway);
  ASSERT_TRUE(comma) << comma.error();
  EXPECT_EQ(comma->nanos, 250'000'000);
  // The option adds the comma and still takes the point. The tenth digit is cut here too; rounding
  // would give 123456790.
  auto longer = parseRFC3339("2024-03-01T12:30:45.1234567899Z", gateway);
  ASSERT_TRUE(longer) << longer.error();
  EXPECT_EQ(longer->nanos, 123456789);
  // A comma with no digit after it is refused, just as a bare point is.
  EXPECT_FALSE(parseRFC3339("2024-03-01T12:30:45,Z", gateway));
}

struct FormatCase {
  Instant instant;
  std::string text;
};

TEST(RFC3339Test, WritesInTheInstantsOwnOffset) {
  // Trailing zeros of the fraction are dropped, so 500'000'000 ns is ".5" and 1000 ns is
  // ".000001", and a zero fraction writes no point. Offset 0 is written as "Z". The -05:30 case
  // crosses into the day before: 04:30:45 UTC less 5:30 is 23:00:45 on 29 February.
  const std::vector<FormatCase> cases = {
      {Instant{}, "0001-01-01T00:00:00Z"},
      {Instant{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {Instant{1709267445, 0, 8 * kHour}, "2024-03-01T12:30:45+08:00"},
      {Instant{1709267445, 500'000'000, 0}, "2024-03-01T04:30:45.5Z"},
      {Instant{1709267445, 123456789, -(5 * kHour + 30 * 60)}, "2024-02-29T23:00:45.123456789-05:30"},
      {Instant{1709267445, 1000, 0}, "2024-03-01T04:30:45.000001Z"},
      {Instant{-62167219200, 0, 0}, "0000-01-01T00:00:00Z"},
      {Instant{253402300799, 999'999'999, 0}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = formatRFC3339(c.instant);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
    auto back = parseRFC3339(*text);
    ASSERT_TRUE(back) << back.error();
    // The text must lead back to the same moment, down to the nanosecond, which a shortened
    // fraction could otherwise lose.
    EXPECT_TRUE(sameMoment(*back, c.instant));
  }
}

// Local mean times (offsets with seconds, before a zone's first standard offset).
constexpr int32_t kShanghaiMeanTime = 8 * kHour + 5 * 60 + 43;
// The minus covers the whole sum, so minutes and seconds both count westward: -1521 seconds.
constexpr int32_t kDublinMeanTime = -(25 * 60 + 21);
constexpr int32_t kNewYorkMeanTime = -(4 * kHour + 56 * 60 + 2);

// RFC 3339 has no seconds in an offset, so the text keeps the wall clock exactly and gives up the
// exact moment: +08:05:43 is written +08:05, and reading it back gives a moment 43 seconds later.
// That is why these cases are not read back. The cut goes toward zero on both sides, so 30 and -30
// both end as "Z".
TEST(RFC3339Test, OffsetsWithSecondsKeepTheWallClockAndCutTheOffsetToTheMinute) {
  struct Case {
    CivilTime wall;
    int32_t offset;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{1900, 1, 1, 0, 0, 0}, kShanghaiMeanTime, "1900-01-01T00:00:00+08:05"},
      {{0, 1, 1, 0, 0, 0}, kShanghaiMeanTime, "0000-01-01T00:00:00+08:05"},
      {{0, 1, 1, 0, 5, 42}, kShanghaiMeanTime, "0000-01-01T00:05:42+08:05"},
      {{0, 1, 1, 0, 0, 0, 1}, kNewYorkMeanTime, "0000-01-01T00:00:00.000000001-04:56"},
      {{9999, 12, 31, 23, 59, 59, 999'999'999}, kDublinMeanTime,
       "9999-12-31T23:59:59.999999999-00:25"},
      {{9999, 12, 31, 23, 59, 59}, kShanghaiMeanTime, "9999-12-31T23:59:59+08:05"},
      {{1880, 8, 1, 12, 0, 0}, 30, "1880-08-01T12:00:00Z"},  // less than a minute east
      {{1880, 8, 1, 12, 0, 0}, -30, "1880-08-01T12:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The wall clock has to be worked out with the full offset before the offset is cut. With
    // +08:05 instead of +08:05:43, midnight at the start of year 0 would become 23:59:17 in year
    // -1 and be refused.
    auto text = formatRFC3339(instantFromCivil(c.wall, c.offset));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

// The year that counts is the one on the wall clock in the instant's own offset, not the year in
// UTC, since that is the year the text would show.
TEST(RFC3339Test, RefusesToWriteYearsOutside0To9999) {
  EXPECT_FALSE(formatRFC3339(Instant{253402300800, 0, 0}));       // 10000-01-01T00:00:00Z
  // Still 9999 in UTC, but an hour east the clock reads 00:59:59 on 10000-01-01.
  EXPECT_FALSE(formatRFC3339(Instant{253402300799, 0, kHour}));   // 10000 in its own offset
  EXPECT_FALSE(formatRFC3339(Instant{-62167219201, 0, 0}));       // year -1
  EXPECT_FALSE(formatRFC3339(Instant{-62167219200, 0, -kHour}));  // year -1 in its own offset
  // The same bounds in offsets with seconds: one second past them in the instant's own offset.
  EXPECT_FALSE(formatRFC3339(instantFromCivil({10000, 1, 1, 0, 0, 0}, kDublinMeanTime)));
  // In UTC this is 15:54:17 on 9999-12-31, so a check of the UTC year alone would let it through.
  EXPECT_FALSE(formatRFC3339(instantFromCivil({10000, 1, 1, 0, 0, 0}, kShanghaiMeanTime)));
  EXPECT_FALSE(formatRFC3339(instantFromCivil({-1, 12, 31, 23, 59, 59}, kShanghaiMeanTime)));
  // The mirror case at the lower end: 04:56:01 on 0000-01-01 in UTC, yet year -1 on the local
  // clock.
  EXPECT_FALSE(formatRFC3339(instantFromCivil({-1, 12, 31, 23, 59, 59}, kNewYorkMeanTime)));
  // Adding the offset to either extreme does not fit in 64 bits; both must be refused rather than
  // wrap round to a plausible year.
  EXPECT_FALSE(formatRFC3339(Instant{INT64_MAX, 0, 8 * kHour}));
  EXPECT_FALSE(formatRFC3339(Instant{INT64_MIN, 0, -8 * kHour}));
  // Fields out of range are refused too: nanos end at 999'999'999, and an offset of 24 hours is
  // one the parser would not read back.
  EXPECT_FALSE(formatRFC3339(Instant{0, 1'000'000'000, 0}));
  EXPECT_FALSE(formatRFC3339(Instant{0, 0, 24 * kHour}));
}

TEST(LocalZoneTest, OffsetIsTheZonesOffsetAtThatMoment) {
  {
    // Each zone object sits in a block of its own, so it is destroyed before the next one is made.
    ScopedTimeZone zone(kChinaZone);
    EXPECT_EQ(localOffsetAt(1709267445), 8 * kHour);
  }
  {
    ScopedTimeZone zone(kNewYorkZone);  // a TZ change after start-up is honoured
    // 17:00 UTC on 15 January, noon in New York; the July moment below is 16:00 UTC and noon there
    // as well.
    EXPECT_EQ(localOffsetAt(1705338000), -5 * kHour);  // January
    EXPECT_EQ(localOffsetAt(1719849600), -4 * kHour);  // July
  }
  {
    // A POSIX zone string that carries its own offset, so it needs no zone database.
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
  // The wall times carry no offset; it has to be found from the zone. A skipped time is read with
  // the offset from before the change: 02:30 at -05:00 is 07:30 UTC, which the clock then shows as
  // 03:30 at -04:00. In Berlin 02:30 at +01:00 is 01:30 UTC, shown as 03:30 at +02:00.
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
    // Has to be in place before the conversion below, which depends on the zone set at the time of
    // the call.
    ScopedTimeZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + *formatRFC3339(c.expected));
    EXPECT_EQ(localInstantFromCivil(c.wall), c.expected);
  }
}

// The wall clock the C library shows for a moment in the zone set, as RFC 3339 writes it.
std::string cLibraryWallClock(int64_t unixSeconds, long& offsetSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  // This text matches no wall clock, so a failure shows up in the caller's comparison;
  // offsetSeconds then keeps the caller's value.
  if (localtime_r(&t, &local) == nullptr) return "localtime_r failed";
  // The exact offset, seconds included, goes out separately because the text holds the wall clock
  // alone.
  offsetSeconds = local.tm_gmtoff;
  char text[64];
  // Zero padding keeps years 0 to 9999 at four digits, so the text is 19 characters long and can
  // be compared with the first 19 of an RFC 3339 text.
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Zones of the zone database whose history holds offsets with seconds.
constexpr const char* kDatabaseZones[] = {"Asia/Shanghai", "America/New_York", "Europe/Dublin",
                                          "Africa/Monrovia", "Europe/Amsterdam"};

void expectZoneDatabase() {
  ScopedTimeZone zone("Asia/Shanghai");
  // With a zone name it cannot find, the C library falls back to UTC and the offset would be 0.
  // The assertion is fatal to this helper only; the calling test is marked as failed but carries
  // on.
  ASSERT_EQ(localOffsetAt(0), 8 * kHour) << "the zone database (package tzdata) is missing";
}

struct ZoneDatabaseCase {
  const char* zone;
  CivilTime wall;    // a gateway time, read in that zone
  std::string text;  // as the host receives it
};

TEST(LocalZoneTest, GatewayTimesAcrossTheZoneDatabaseAreWrittenAsTheCLibraryShowsThem) {
  expectZoneDatabase();
  // Written offsets are cut to the minute: Dublin's summer of 1916 is +00:34:39, Monrovia before
  // 1972 is -00:44:30 and Amsterdam in 1920 is +01:19:32. New York's 12:03:57 on 1883-11-18 occurs
  // twice, because clocks went back from 12:03:58 to 12:00:00; the first, in mean time, is taken.
  const std::vector<ZoneDatabaseCase> cases = {
      // Before the first transition: local mean time, an offset with seconds.
      {"Asia/Shanghai", {0, 1, 1, 0, 0, 0}, "0000-01-01T00:00:00+08:05"},
      {"Asia/Shanghai", {0, 1, 1, 0, 5, 42}, "0000-01-01T00:05:42+08:05"},
      {"Asia/Shanghai", {1900, 1, 1, 0, 0, 0}, "1900-01-01T00:00:00+08:05"},
      {"Asia/Shanghai", {1900, 12, 31, 23, 59, 59}, "1900-12-31T23:59:59+08:05"},
      {"Asia/Shanghai", {1901, 1, 1, 0, 0, 0}, "1901-01-01T00:00:00+08:00"},
      // The summer times of the 1940s and of 1986 to 1991.
      {"Asia/Shanghai", {1940, 6, 15, 12, 0, 0}, "1940-06-15T12:00:00+09:00"},
      {"Asia/Shanghai", {1940, 12, 15, 12, 0, 0}, "1940-12-15T12:00:00+08:00"},
      {"Asia/Shanghai", {1948, 7, 1, 12, 0, 0}, "1948-07-01T12:00:00+09:00"},
      {"Asia/Shanghai", {1988, 4, 17, 2, 30, 0}, "1988-04-17T03:30:00+09:00"},  // skipped hour
      {"Asia/Shanghai", {1988, 7, 1, 12, 0, 0}, "1988-07-01T12:00:00+09:00"},
      {"Asia/Shanghai", {1991, 9, 15, 1, 30, 0}, "1991-09-15T01:30:00+09:00"},  // repeated hour
      {"Asia/Shanghai", {1991, 9, 15, 2, 30, 0}, "1991-09-15T02:30:00+08:00"},
      {"Asia/Shanghai", {1992, 7, 1, 12, 0, 0}, "1992-07-01T12:00:00+08:00"},
      // The far future, from the zone's rule for the years past its table.
      {"Asia/Shanghai", {9999, 12, 31, 23, 59, 59}, "9999-12-31T23:59:59+08:00"},
      {"America/New_York", {0, 1, 1, 0, 0, 0}, "0000-01-01T00:00:00-04:56"},
      {"America/New_York", {1883, 11, 18, 12, 3, 57}, "1883-11-18T12:03:57-04:56"},
      {"America/New_York", {1943, 1, 1, 12, 0, 0}, "1943-01-01T12:00:00-04:00"},
      {"America/New_York", {9999, 7, 1, 12, 0, 0}, "9999-07-01T12:00:00-04:00"},
      {"America/New_York", {9999, 12, 31, 23, 59, 59}, "9999-12-31T23:59:59-05:00"},
      {"Europe/Dublin", {1900, 6, 1, 12, 0, 0}, "1900-06-01T12:00:00-00:25"},
      {"Europe/Dublin", {1916, 7, 1, 12, 0, 0}, "1916-07-01T12:00:00+00:34"},
      {"Africa/Monrovia", {1971, 12, 31, 23, 59, 59}, "1971-12-31T23:59:59-00:44"},
      {"Africa/Monrovia", {1972, 2, 1, 0, 0, 0}, "1972-02-01T00:00:00Z"},
      {"Europe/Amsterdam", {1920, 7, 1, 12, 0, 0}, "1920-07-01T12:00:00+01:19"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    Instant local = localInstantFromCivil(c.wall);
    long offset = 0;
    // The first 19 characters are the date and time without the offset. For a skipped hour they
    // differ from the wall time given, since the clock shows 03:30 for 02:30.
    EXPECT_EQ(cLibraryWallClock(local.unixSeconds, offset), c.text.substr(0, 19));
    // Compared to the second, which the text cannot do once its offset has been cut.
    EXPECT_EQ(local.offsetSeconds, offset);
    auto text = formatRFC3339(local);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

TEST(LocalZoneTest, EveryLocalTimeOfTheYears0To9999IsWrittenAndNothingOutside) {
  expectZoneDatabase();
  // Looks the offset up anew for each moment, in the zone set when it is called, so one lambda
  // serves the whole loop over zones.
  auto local = [](int64_t unixSeconds) {
    return Instant{unixSeconds, 0, localOffsetAt(unixSeconds)};
  };
  for (const char* name : kDatabaseZones) {
    ScopedTimeZone zone(name);
    SCOPED_TRACE(name);
    // The bounds are local, so they differ from zone to zone; one second outside them the local
    // year is -1 or 10000 and nothing may be written.
    const int64_t first = localInstantFromCivil({0, 1, 1, 0, 0, 0}).unixSeconds;
    const int64_t last = localInstantFromCivil({9999, 12, 31, 23, 59, 59}).unixSeconds;
    EXPECT_FALSE(formatRFC3339(local(first - 1)));
    EXPECT_FALSE(formatRFC3339(local(last + 1)));
    // A month and some odd seconds apart, so that the times of day vary; both ends included.
    for (int64_t t = first;; t = std::min(t + 2'592'037, last)) {
      long offset = 0;
      std::string wall = cLibraryWallClock(t, offset);
      auto text = formatRFC3339(local(t));
      ASSERT_TRUE(text) << wall << ": " << text.error();
      ASSERT_EQ(text->substr(0, 19), wall);
      auto written = parseRFC3339(*text);
      ASSERT_TRUE(written) << *text;
      // The written offset may lack the seconds of the true one but no more, so the two differ by
      // less than a minute.
      ASSERT_LT(std::abs(offset - written->offsetSeconds), 60) << *text;
      if (t == last) break;
    }
  }
}

TEST(LocalZoneTest, NowCarriesTheLocalOffset) {
  ScopedTimeZone zone(kChinaZone);
  Instant now = nowLocal();
  EXPECT_EQ(now.offsetSeconds, 8 * kHour);
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1'000'000'000);
  // Only a lower bound, so the test needs no second clock reading, just a system clock that is
  // roughly set.
  EXPECT_GT(now.unixSeconds, 1704067200);  // after 2024-01-01
}

TEST(InstantTest, AddSecondsKeepsOffsetAndFraction) {
  // The odd 7 nanoseconds and the offset would reveal an addition that rebuilt the instant from
  // its seconds alone.
  Instant start{1709267445, 7, 8 * kHour};
  EXPECT_EQ(addSeconds(start, 600), (Instant{1709268045, 7, 8 * kHour}));
  EXPECT_EQ(addSeconds(start, -86400), (Instant{1709181045, 7, 8 * kHour}));
  EXPECT_TRUE(Instant{}.isZero());
  // One second past the default value already counts as set.
  EXPECT_FALSE(addSeconds(Instant{}, 1).isZero());
}

}  // namespace
}  // namespace platform
