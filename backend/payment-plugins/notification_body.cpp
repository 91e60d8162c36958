// The notification body reader: a URL-encoded form or one JSON object, as parameter values.
#include "notification_body.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/form.h"
#include "platform/json.h"
#include "platform/text.h"

namespace plugins {
namespace {

constexpr std::string_view kUnreadableJson = "无法解析支付通知内容";
constexpr std::string_view kTooManyPieces = "number of URL query parameters exceeded limit";
constexpr std::string_view kSemicolon = "invalid semicolon separator in query";
constexpr std::string_view kBadEscape = "invalid URL escape ";
constexpr size_t kMaxFormPieces = 10000;
// What a JSON null, array or object stands for: present, non-blank, and never what a gateway
// signs.
constexpr std::string_view kJsonNullText = "<null>";
constexpr std::string_view kJsonArrayText = "<array>";
constexpr std::string_view kJsonObjectText = "<object>";

// A V2 JSON notification carries a Base64 signature padded with "=", so a body that opens
// as an object is JSON even though it holds "=".
bool readsAsForm(std::string_view body) {
  size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && body[first] == '{') return false;
  return body.find('=') != std::string_view::npos;
}

// Orders values by name, and the values of one name as they were sent.
void sortByName(NotificationValues& values) {
  std::sort(values.begin(), values.end(), [](const NotificationValue& a, const NotificationValue& b) {
    int byName = a.name().compare(b.name());
    return byName != 0 ? byName < 0 : a.order() < b.order();
  });
}

sdk::Outcome<NotificationValues> readForm(std::string_view body) {
  size_t ampersands = 0;
  for (char c : body) ampersands += c == '&';
  if (ampersands + 1 > kMaxFormPieces) {
    return sdk::fail(kTooManyPieces);
  }

  // Built in place: moving a deque into the result would allocate for the one left behind.
  sdk::Outcome<NotificationValues> read(std::in_place);
  NotificationValues& values = *read;
  // The first bad escape is reported unless a semicolon is met, which is reported instead.
  std::optional<std::string> error;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view piece = body.substr(start, end - start);
    start = end + 1;

    if (piece.find(';') != std::string_view::npos) {
      error = std::string(kSemicolon);
      continue;
    }
    if (piece.empty()) continue;
    size_t equals = piece.find('=');
    std::string_view rawName = piece.substr(0, equals);
    std::string_view rawValue =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);

    auto name = platform::decodeFormComponent(rawName);
    // The name goes behind the value in one buffer: room for it is made at once.
    auto value = name ? platform::decodeFormComponent(rawValue, name->size()) : name;
    if (!value) {
      if (!error) error = std::string(kBadEscape) + platform::quoteText(value.error());
      continue;
    }
    values.emplace_back(*name, std::move(*value), false, static_cast<uint32_t>(values.size()));
  }
  if (error) return sdk::fail(*error);
  sortByName(values);
  return read;
}

// A JSON number literal as a double; nullopt beyond the double range. A number too small for
// a double reads as zero.
std::optional<double> readDouble(std::string_view literal) {
  double value = 0;
  auto [parsedEnd, parseError] =
      std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (parseError == std::errc::result_out_of_range) {
    // from_chars refuses underflow as well as overflow; strtod tells them apart (the
    // process keeps the "C" locale, so the decimal point is ".").
    value = std::strtod(std::string(literal).c_str(), nullptr);
    if (std::isinf(value)) return std::nullopt;
  } else if (parseError != std::errc() || parsedEnd != literal.data() + literal.size()) {
    return std::nullopt;
  }
  return value;
}

// A JSON number as a double, written in the shortest plain decimal that reads back as the
// same double: no exponent, no point when there is no fraction. Empty beyond the double range.
std::string plainDecimal(std::string_view literal) {
  std::optional<double> read = readDouble(literal);
  if (!read) return {};
  double value = *read;

  // Shortest round-trip digits, then laid out without an exponent. Fixed notation of
  // to_chars would print the exact binary value of large numbers instead of zeros.
  char buffer[32];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                               std::chars_format::scientific);
  std::string_view scientific(buffer, written.ptr - buffer);
  size_t e = scientific.find('e');
  int exponent = 0;
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'),
                  scientific.data() + scientific.size(), exponent);
  std::string out;
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c == '-') out += '-';
    else if (c != '.') digits += c;
  }
  int integerDigits = exponent + 1;
  if (integerDigits <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-integerDigits), '0');
    out += digits;
  } else if (static_cast<size_t>(integerDigits) >= digits.size()) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
  } else {
    out += digits.substr(0, integerDigits);
    out += '.';
    out += digits.substr(integerDigits);
  }
  return out;
}

// The value of a member as kept: a string as decoded, a number's literal, and fixed texts for
// null and for any array or object (whose content is checked, not kept).
std::string memberValue(platform::JsonValue&& value) {
  using Kind = platform::JsonValue::Kind;
  switch (value.kind) {
    case Kind::Null: return std::string(kJsonNullText);
    case Kind::Bool: return value.boolean ? "true" : "false";
    case Kind::Number:
    case Kind::String: return std::move(value.text);
    case Kind::Array: return std::string(kJsonArrayText);
    case Kind::Object: break;
  }
  return std::string(kJsonObjectText);
}

sdk::Outcome<NotificationValues> readJson(std::string_view body) {
  // Members are taken one by one as they are read, and nothing inside them is kept but the
  // check that each number fits a double.
  sdk::Outcome<NotificationValues> result(std::in_place);  // built in place, as the form's
  NotificationValues& read = *result;
  const platform::JsonReadOptions options{
      .keepDepth = 1,
      .takeMember =
          [&](std::string name, platform::JsonValue value) {
            bool number = value.kind == platform::JsonValue::Kind::Number;
            read.emplace_back(name, memberValue(std::move(value)), number,
                              static_cast<uint32_t>(read.size()));
          },
      .acceptNumber = [](std::string_view literal) { return readDouble(literal).has_value(); },
  };
  size_t consumed = 0;
  auto document = platform::parseJsonPrefix(body, consumed, options);
  if (!document || !platform::isJsonSpace(body.substr(consumed))) return sdk::fail(kUnreadableJson);
  using Kind = platform::JsonValue::Kind;
  if (document->kind == Kind::Null) return result;
  if (document->kind != Kind::Object) return sdk::fail(kUnreadableJson);

  // A later duplicate wins.
  sortByName(read);
  auto last = std::unique(read.rbegin(), read.rend(),
                          [](const NotificationValue& a, const NotificationValue& b) {
                            return a.name() == b.name();
                          });
  read.erase(read.begin(), last.base());
  return result;
}

}  // namespace

NotificationValue::NotificationValue(std::string_view name, std::string value, bool number,
                                     uint32_t order)
    : bytes_(std::move(value)),
      valueSize_(static_cast<uint32_t>(bytes_.size())),
      order_(order),
      number_(number) {
  bytes_.append(name);
}

std::string NotificationValue::text() const {
  return number_ ? plainDecimal(raw()) : std::string(raw());
}

sdk::Outcome<NotificationValues> parseNotificationValues(std::string_view body) {
  return readsAsForm(body) ? readForm(body) : readJson(body);
}

std::string notificationField(const NotificationValues& values, std::string_view name) {
  auto first = std::lower_bound(
      values.begin(), values.end(), name,
      [](const NotificationValue& value, std::string_view key) { return value.name() < key; });
  return first != values.end() && first->name() == name ? first->text() : std::string();
}

}  // namespace plugins
