// Instant: a point in time with the UTC offset it was read or made in; RFC 3339 text; local zone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace platform {

// A point in time (whole seconds since 1970-01-01T00:00:00Z plus nanoseconds) together with
// the UTC offset it is shown in. The default value is the zero instant, 0001-01-01T00:00:00Z,
// which stands for an absent time.
struct Instant {
  int64_t unixSeconds = kZeroUnixSeconds;
  int32_t nanos = 0;          // 0 .. 999'999'999
  int32_t offsetSeconds = 0;  // east of UTC

  static constexpr int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
  bool operator==(const Instant&) const = default;
};

// Broken-down wall-clock fields of a date and time.
struct CivilTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date (any year), and back.
int64_t daysFromCivil(int year, int month, int day);
// True when the date exists (month 1..12, day within that month of that year).
bool isValidDate(int year, int month, int day);

// Wall-clock fields of the instant in its own offset.
CivilTime civilOf(const Instant& instant);
// The instant of the wall-clock fields read in the given offset.
Instant instantFromCivil(const CivilTime& civil, int32_t offsetSeconds);

// How a fraction of a second may follow the seconds: "." and one or more digits, cut to
// nanoseconds; gateway times also take "," for the ".".
struct FractionSyntax {
  bool commaAllowed = false;
};

// Reads "YYYY-MM-DD" from the front of `text` and moves `text` past it. The date must exist.
// Fails with a description of the fault.
Expected<CivilTime> readCivilDate(std::string_view& text);

// Reads "YYYY-MM-DD", the separator, "hh:mm:ss" and an optional fraction from the front of
// `text` and moves `text` past them. The date must exist, hour 0..23, minute and second 0..59.
// Fails with a description of the fault.
Expected<CivilTime> readCivilDateTime(std::string_view& text, char separator,
                                                        FractionSyntax fraction);

// RFC 3339 as the host exchanges it: "T", seconds, optional fraction, "Z" or +hh:mm/-hh:mm.
// The offset written in the text is kept. Fails with a description of the fault.
Expected<Instant> parseRFC3339(std::string_view text);
// The same with another fraction syntax (gateway times).
Expected<Instant> parseRFC3339(std::string_view text, FractionSyntax fraction);
// Writes YYYY-MM-DDTHH:MM:SS[.fraction]Z|±hh:mm in the instant's own offset, fraction without
// trailing zeros and only when not zero. Fails only for a year outside 0..9999 in that offset
// (and for nanoseconds or an offset out of range). An offset with a seconds part (local mean
// time, before a zone's first standard offset) cannot be written whole: the wall clock of the
// exact offset is written, with the offset cut to the whole minute toward zero, so the text
// shows the zone's own clock and names a moment less than a minute from the instant.
Expected<std::string> formatRFC3339(const Instant& instant);

// UTC offset of the host's local time zone (TZ or the system zone) at the given moment.
int32_t localOffsetAt(int64_t unixSeconds);
// The instant of a wall-clock time in the host's local zone, carrying that zone's offset at that
// moment. A wall time that occurs twice (clocks turned back) gives its first occurrence; one that
// is skipped (clocks turned forward) is read with the offset in force before the change, which
// lands it as far past the change as it lies past the skipped wall time.
Instant localInstantFromCivil(const CivilTime& civil);
// The current time, in the host's local zone.
Instant nowLocal();
// The instant moved by whole seconds, offset unchanged.
Instant addSeconds(const Instant& instant, int64_t seconds);

}  // namespace platform
