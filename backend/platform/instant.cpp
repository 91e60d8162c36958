// Instant arithmetic on the proleptic Gregorian calendar, RFC 3339 text and the local time zone.
#include "instant.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <limits>

#include "text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {
namespace {

namespace chrono = std::chrono;

constexpr int64_t kSecondsPerDay = 86400;

// The Gregorian calendar repeats every 400 years, which hold 146097 days. chrono::year holds
// only -32767..32767: any other date is reckoned in the year with the same remainder of 400
// and moved by the whole cycles between them, so that every int year has its date.
constexpr int kYearsPerCycle = 400;
constexpr int64_t kDaysPerCycle = 146097;

// a + b, held at the int64 bounds instead of overflowing (only nonsense instants get there).
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

bool readByte(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

// The fraction of a second after the seconds, when one is written.
Expected<int32_t> readFraction(std::string_view& text, FractionSyntax syntax) {
  if (text.empty() || !(text.front() == '.' || (syntax.commaAllowed && text.front() == ','))) {
    return 0;
  }
  text.remove_prefix(1);
  size_t digits = 0;
  while (digits < text.size() && isAsciiDigit(text[digits])) ++digits;
  if (digits == 0) return std::unexpected("expected digits after the decimal mark");
  int32_t nanos = 0;
  for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < digits ? text[i] - '0' : 0);
  text.remove_prefix(digits);
  return nanos;
}

// "Z" or +hh:mm/-hh:mm from the front of `text`, in seconds east of UTC.
Expected<int32_t> readZoneOffset(std::string_view& text) {
  if (readByte(text, 'Z')) return 0;
  int sign = 0;
  if (readByte(text, '+')) {
    sign = 1;
  } else if (readByte(text, '-')) {
    sign = -1;
  } else {
    return std::unexpected("expected \"Z\" or an offset +hh:mm or -hh:mm");
  }
  std::optional<int> hours = readDigits(text, 2);
  std::optional<int> minutes = hours && readByte(text, ':') ? readDigits(text, 2) : std::nullopt;
  if (!minutes) return std::unexpected("expected an offset +hh:mm or -hh:mm");
  if (*hours > 23) return std::unexpected("offset hours out of range");
  if (*minutes > 59) return std::unexpected("offset minutes out of range");
  return sign * (*hours * 3600 + *minutes * 60);
}

}  // namespace

int64_t daysFromCivil(int year, int month, int day) {
  const int yearInCycle = year % kYearsPerCycle;
  const int64_t cycles = (year - yearInCycle) / kYearsPerCycle;
  const chrono::sys_days date{chrono::year{yearInCycle} / month / day};
  return date.time_since_epoch().count() + cycles * kDaysPerCycle;
}

bool isValidDate(int year, int month, int day) {
  // Checked before the narrowing to chrono::month and chrono::day, which keep one byte.
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  return chrono::year_month_day{chrono::year{year % kYearsPerCycle}, chrono::month(month),
                                chrono::day(day)}
      .ok();
}

CivilTime civilOf(const Instant& instant) {
  const chrono::sys_seconds wall{
      chrono::seconds{saturatingAdd(instant.unixSeconds, instant.offsetSeconds)}};
  const chrono::sys_days date = chrono::floor<chrono::days>(wall);
  const chrono::hh_mm_ss<chrono::seconds> time{wall - date};
  const int64_t days = date.time_since_epoch().count();
  const int64_t dayInCycle = days % kDaysPerCycle;
  const int64_t cycles = (days - dayInCycle) / kDaysPerCycle;
  const chrono::year_month_day ymd{chrono::sys_days{chrono::days{dayInCycle}}};

  CivilTime civil;
  civil.year = static_cast<int>(static_cast<int>(ymd.year()) + cycles * kYearsPerCycle);
  civil.month = static_cast<int>(unsigned{ymd.month()});
  civil.day = static_cast<int>(unsigned{ymd.day()});
  civil.hour = static_cast<int>(time.hours().count());
  civil.minute = static_cast<int>(time.minutes().count());
  civil.second = static_cast<int>(time.seconds().count());
  civil.nanos = instant.nanos;
  return civil;
}

Instant instantFromCivil(const CivilTime& civil, int32_t offsetSeconds) {
  int64_t wall = daysFromCivil(civil.year, civil.month, civil.day) * kSecondsPerDay +
                 civil.hour * 3600 + civil.minute * 60 + civil.second;
  return Instant{wall - offsetSeconds, civil.nanos, offsetSeconds};
}

Expected<CivilTime> readCivilDate(std::string_view& text) {
  CivilTime civil;
  if (auto year = readDigits(text, 4)) civil.year = *year;
  else return std::unexpected("expected a four-digit year");
  if (!readByte(text, '-')) return std::unexpected("expected \"-\" after the year");
  if (auto month = readDigits(text, 2)) civil.month = *month;
  else return std::unexpected("expected a two-digit month");
  if (!readByte(text, '-')) return std::unexpected("expected \"-\" after the month");
  if (auto day = readDigits(text, 2)) civil.day = *day;
  else return std::unexpected("expected a two-digit day");
  if (civil.month < 1 || civil.month > 12) return std::unexpected("month out of range");
  if (!isValidDate(civil.year, civil.month, civil.day)) return std::unexpected("day out of range");
  return civil;
}

Expected<CivilTime> readCivilDateTime(std::string_view& text, char separator,
                                                        FractionSyntax fraction) {
  auto date = readCivilDate(text);
  if (!date) return date;
  CivilTime civil = *date;
  if (!readByte(text, separator)) {
    return std::unexpected(std::string("expected \"") + separator + "\" between date and time");
  }
  if (auto hour = readDigits(text, 2)) civil.hour = *hour;
  else return std::unexpected("expected a two-digit hour");
  if (!readByte(text, ':')) return std::unexpected("expected \":\" after the hour");
  if (auto minute = readDigits(text, 2)) civil.minute = *minute;
  else return std::unexpected("expected two-digit minutes");
  if (!readByte(text, ':')) return std::unexpected("expected \":\" after the minutes");
  if (auto second = readDigits(text, 2)) civil.second = *second;
  else return std::unexpected("expected two-digit seconds");
  if (civil.hour > 23) return std::unexpected("hour out of range");
  if (civil.minute > 59) return std::unexpected("minute out of range");
  if (civil.second > 59) return std::unexpected("second out of range");
  auto nanos = readFraction(text, fraction);
  if (!nanos) return std::unexpected(nanos.error());
  civil.nanos = *nanos;
  return civil;
}

Expected<Instant> parseRFC3339(std::string_view text) {
  return parseRFC3339(text, FractionSyntax{});
}

Expected<Instant> parseRFC3339(std::string_view text, FractionSyntax fraction) {
  auto invalid = [](const std::string& why) { return std::unexpected("invalid RFC 3339 time: " + why); };
  if (text.empty()) return invalid("empty text");
  std::string_view rest = text;
  auto civil = readCivilDateTime(rest, 'T', fraction);
  if (!civil) return invalid(civil.error());
  auto offset = readZoneOffset(rest);
  if (!offset) return invalid(offset.error());
  if (!rest.empty()) return invalid("unexpected text after the time zone");
  return instantFromCivil(*civil, *offset);
}

Expected<std::string> formatRFC3339(const Instant& instant) {
  if (instant.nanos < 0 || instant.nanos > 999'999'999) {
    return std::unexpected("instant nanoseconds out of range");
  }
  // Division truncates toward zero: +08:05:43 is written +08:05, -00:25:21 is written -00:25.
  int32_t offsetMinutes = instant.offsetSeconds / 60;
  if (offsetMinutes <= -24 * 60 || offsetMinutes >= 24 * 60) {
    return std::unexpected("instant offset out of range");
  }
  int64_t wall = saturatingAdd(instant.unixSeconds, instant.offsetSeconds);
  constexpr int64_t kFirst = chrono::sys_seconds{chrono::sys_days{chrono::year{0} / 1 / 1}}
                                .time_since_epoch()
                                .count();
  constexpr int64_t kEnd = chrono::sys_seconds{chrono::sys_days{chrono::year{10000} / 1 / 1}}
                              .time_since_epoch()
                              .count();
  if (wall < kFirst || wall >= kEnd) return std::unexpected("instant year outside 0..9999");

  CivilTime c = civilOf(instant);
  char buffer[64];
  int n = snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day,
                   c.hour, c.minute, c.second);
  std::string out(buffer, static_cast<size_t>(n));
  if (c.nanos != 0) {
    snprintf(buffer, sizeof buffer, ".%09d", c.nanos);
    std::string_view fraction(buffer);
    out += fraction.substr(0, fraction.find_last_not_of('0') + 1);
  }
  if (offsetMinutes == 0) {
    out += 'Z';
  } else {
    int32_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    snprintf(buffer, sizeof buffer, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
             magnitude / 60, magnitude % 60);
    out += buffer;
  }
  return out;
}

#ifdef _WIN32
int32_t localOffsetAt(int64_t unixSeconds) {
  // Windows keeps the zone's rules per year; the moment is turned into local time with the
  // rules of its UTC year (no zone changes its clocks around New Year).
  CivilTime utc = civilOf(Instant{unixSeconds, 0, 0});
  TIME_ZONE_INFORMATION zone{};
  if (utc.year >= 1601 && utc.year <= 30827 &&
      GetTimeZoneInformationForYear(static_cast<USHORT>(utc.year), nullptr, &zone)) {
    SYSTEMTIME from{}, local{};
    from.wYear = static_cast<WORD>(utc.year);
    from.wMonth = static_cast<WORD>(utc.month);
    from.wDay = static_cast<WORD>(utc.day);
    from.wHour = static_cast<WORD>(utc.hour);
    from.wMinute = static_cast<WORD>(utc.minute);
    from.wSecond = static_cast<WORD>(utc.second);
    if (SystemTimeToTzSpecificLocalTime(&zone, &from, &local)) {
      CivilTime wall{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                     local.wSecond, 0};
      return static_cast<int32_t>(instantFromCivil(wall, 0).unixSeconds - unixSeconds);
    }
  }
  // Before 1601 Windows knows no rules: the zone's standard offset.
  if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
  return -static_cast<int32_t>(zone.Bias + zone.StandardBias) * 60;
}
#else
// The C library's zone rather than chrono's: chrono finds zones of the database by name only
// (and libstdc++ 12 has no database), while TZ may hold a POSIX rule such as "CST-8".
int32_t localOffsetAt(int64_t unixSeconds) {
  // tzset() re-reads TZ only when it changed since the last call, so this stays cheap while
  // honouring a zone set after start-up.
  tzset();
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}
#endif

Instant localInstantFromCivil(const CivilTime& civil) {
  // The wall time read as if it were UTC; the moment wanted lies within a day of it. The
  // offsets in force a day either side are the only ones that can apply (zones change at most
  // once in such a span).
  int64_t wall = instantFromCivil(civil, 0).unixSeconds;
  const int32_t before = localOffsetAt(wall - kSecondsPerDay);
  const int32_t after = localOffsetAt(wall + kSecondsPerDay);
  // Candidates earliest first: a larger offset gives an earlier moment.
  int32_t candidates[] = {before > after ? before : after, before > after ? after : before};
  for (int32_t offset : candidates) {
    if (localOffsetAt(wall - offset) == offset) return instantFromCivil(civil, offset);
  }
  // Skipped wall time: read it with the offset in force before the change.
  Instant moved = instantFromCivil(civil, before);
  moved.offsetSeconds = localOffsetAt(moved.unixSeconds);
  return moved;
}

#ifdef _WIN32
Instant nowLocal() {
  // FILETIME counts 100 ns ticks since 1601-01-01T00:00:00Z.
  using Ticks = chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  constexpr Ticks kUnixEpoch = chrono::seconds{11'644'473'600};
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const Ticks sinceEpoch =
      Ticks{static_cast<int64_t>((uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime)} -
      kUnixEpoch;
  const chrono::seconds seconds = chrono::floor<chrono::seconds>(sinceEpoch);
  return Instant{seconds.count(),
                 static_cast<int32_t>(chrono::nanoseconds{sinceEpoch - seconds}.count()),
                 localOffsetAt(seconds.count())};
}
#else
Instant nowLocal() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return Instant{static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec),
                 localOffsetAt(now.tv_sec)};
}
#endif

Instant addSeconds(const Instant& instant, int64_t seconds) {
  Instant moved = instant;
  moved.unixSeconds = saturatingAdd(instant.unixSeconds, seconds);
  return moved;
}

}  // namespace platform
