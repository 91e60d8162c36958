// Benchmarks of the calendar on the order and notification paths: RFC 3339 reading and writing,
// wall-clock fields of an instant and back, and a wall time read in the local zone.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "platform/instant.h"

namespace {

using platform::CivilTime;
using platform::Instant;

// 2024-03-01T12:30:45.25+08:00, a typical order time.
constexpr Instant kOrderTime{1709267445, 250'000'000, 8 * 3600};

void BM_ParseRFC3339(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::parseRFC3339("2024-03-01T12:30:45.25+08:00"));
  }
}
BENCHMARK(BM_ParseRFC3339);

void BM_ParseGatewayRFC3339(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::parseRFC3339("2024-03-01T12:30:45,25+08:00", {.commaAllowed = true}));
  }
}
BENCHMARK(BM_ParseGatewayRFC3339);

void BM_FormatRFC3339(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::formatRFC3339(kOrderTime));
}
BENCHMARK(BM_FormatRFC3339);

void BM_CivilOf(benchmark::State& state) {
  Instant instant = kOrderTime;
  for (auto _ : state) {
    benchmark::DoNotOptimize(instant);
    benchmark::DoNotOptimize(platform::civilOf(instant));
  }
}
BENCHMARK(BM_CivilOf);

void BM_InstantFromCivil(benchmark::State& state) {
  CivilTime civil{2024, 3, 1, 12, 30, 45, 250'000'000};
  for (auto _ : state) {
    benchmark::DoNotOptimize(civil);
    benchmark::DoNotOptimize(platform::instantFromCivil(civil, 8 * 3600));
  }
}
BENCHMARK(BM_InstantFromCivil);

void BM_IsValidDate(benchmark::State& state) {
  int year = 2024, month = 2, day = 29;
  for (auto _ : state) {
    benchmark::DoNotOptimize(year);
    benchmark::DoNotOptimize(platform::isValidDate(year, month, day));
  }
}
BENCHMARK(BM_IsValidDate);

// A gateway's plain "YYYY-MM-DD hh:mm:ss" time, read in a fixed zone (no zone database).
void BM_LocalInstantFromCivil(benchmark::State& state) {
  setenv("TZ", "CST-8", 1);
  CivilTime civil{2024, 3, 1, 12, 30, 45, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(civil);
    benchmark::DoNotOptimize(platform::localInstantFromCivil(civil));
  }
}
BENCHMARK(BM_LocalInstantFromCivil);

}  // namespace

BENCHMARK_MAIN();
