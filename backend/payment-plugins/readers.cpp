// Readers of gateway fields: yuan amounts, gateway times and alternative field names.
#include "readers.h"

#include <limits>

#include "platform/text.h"

namespace plugins {
namespace {

constexpr int64_t kMaxFen = std::numeric_limits<int64_t>::max();
constexpr char kInvalidAmount[] = "invalid amount";
constexpr char kInvalidAmountPrecision[] = "invalid amount precision";

// A decimal integer: an optional single sign, then one or more ASCII digits, within int64.
std::optional<int64_t> readDecimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range reaches the int64 minimum.
  int64_t value = 0;
  for (char c : text) {
    if (!platform::isAsciiDigit(c)) return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  if (negative) return value;
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

// The time in the plain form, read in the host's local zone.
std::optional<platform::Instant> readPlainTime(std::string_view text,
                                               platform::FractionSyntax fraction) {
  auto civil = platform::readCivilDateTime(text, ' ', fraction);
  if (!civil || !text.empty()) return std::nullopt;
  return platform::localInstantFromCivil(*civil);
}

}  // namespace

sdk::Outcome<int64_t> parseYuanToFen(std::string_view text) {
  std::string_view amount = platform::trim(text);
  if (amount.empty() || amount.front() == '-') return sdk::fail(kInvalidAmount);

  size_t point = amount.find('.');
  std::string_view yuanText = amount.substr(0, point);
  std::string fraction;
  if (point != std::string_view::npos) {
    std::string_view rest = amount.substr(point + 1);
    if (rest.find('.') != std::string_view::npos) return sdk::fail(kInvalidAmount);
    fraction = rest;
  }

  std::optional<int64_t> yuan = readDecimalInteger(yuanText);
  if (!yuan || *yuan > kMaxFen / 100) return sdk::fail(kInvalidAmount);

  if (fraction.size() > 2) return sdk::fail(kInvalidAmountPrecision);
  fraction.resize(2, '0');
  std::optional<int64_t> fen = readDecimalInteger(fraction);
  if (!fen) return sdk::fail(kInvalidAmount);
  if (*fen < 0 || *yuan > (kMaxFen - *fen) / 100) return sdk::fail(kInvalidAmount);
  return *yuan * 100 + *fen;
}

platform::Instant parseEpayTime(std::string_view text) {
  // Gateways write the fraction with "." or ",".
  constexpr platform::FractionSyntax kGatewayFraction{.commaAllowed = true};
  std::string_view trimmed = platform::trim(text);
  if (auto plain = readPlainTime(trimmed, kGatewayFraction)) return *plain;
  if (auto zoned = platform::parseRFC3339(trimmed, kGatewayFraction)) return *zoned;
  return platform::Instant{};
}

std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) {
    std::string_view trimmed = platform::trim(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

}  // namespace plugins
