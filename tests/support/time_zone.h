// ScopedTimeZone: runs a test in a given local time zone and restores the previous one.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Sets TZ (a POSIX rule such as "CST-8" or "EST5EDT,M3.2.0,M11.1.0", which needs no zone
// database) for the lifetime of the object, then puts back the TZ that was set before.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Zones used by the tests: fixed UTC+08:00, and two with daylight saving time (2024 rules).
inline constexpr char kChinaZone[] = "CST-8";
inline constexpr char kNewYorkZone[] = "EST5EDT,M3.2.0,M11.1.0";
inline constexpr char kBerlinZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace testsupport
