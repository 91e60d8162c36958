// The notification body reader: a URL-encoded form or one JSON object, as parameter values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/text.h"
#include "readers.h"

namespace plugins {
namespace {

constexpr std::string_view kUnreadableJson = "无法解析支付通知内容";
constexpr std::string_view kTooManyPieces = "number of URL query parameters exceeded limit";
constexpr std::string_view kSemicolon = "invalid semicolon separator in query";
constexpr std::string_view kBadEscape = "invalid URL escape ";
constexpr size_t kMaxFormPieces = 10000;
// What a JSON null stands for: present, non-blank, and never what a gateway signs.
constexpr std::string_view kJsonNullText = "<null>";

// A V2 JSON notification carries a Base64 signature padded with "=", so a body that opens
// as an object is JSON even though it holds "=".
bool readsAsForm(std::string_view body) {
  size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && body[first] == '{') return false;
  return body.find('=') != std::string_view::npos;
}

// Decodes one form component ("+" is a space, %XX a byte). On a bad escape returns nullopt and
// sets `badEscape` to the "%" and at most the two bytes after it.
std::optional<std::string> unescapeFormComponent(std::string_view text,
                                                 std::string_view& badEscape) {
  std::string out;
  out.reserve(text.size());
  // Runs without "+" or "%" are copied whole: a value may be most of a 2 MiB body. Each search
  // resumes only once passed, so the work stays linear in the text.
  size_t nextPlus = text.find('+');
  size_t nextPercent = text.find('%');
  size_t i = 0;
  while (i < text.size()) {
    if (nextPlus < i) nextPlus = text.find('+', i);
    if (nextPercent < i) nextPercent = text.find('%', i);
    size_t special = std::min({nextPlus, nextPercent, text.size()});
    out.append(text, i, special - i);
    i = special;
    if (i == text.size()) break;
    if (text[i] == '+') {
      out += ' ';
      ++i;
      continue;
    }
    int high = i + 1 < text.size() ? platform::hexDigitValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? platform::hexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      badEscape = text.substr(i, 3);
      return std::nullopt;
    }
    out += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return out;
}

sdk::Status readForm(std::string_view body, NotificationValues& values) {
  size_t ampersands = 0;
  for (char c : body) ampersands += c == '&';
  if (ampersands + 1 > kMaxFormPieces) {
    return std::unexpected(sdk::Error::plain(std::string(kTooManyPieces)));
  }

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

    std::string_view badEscape;
    auto name = unescapeFormComponent(rawName, badEscape);
    std::optional<std::string> value;
    if (name) value = unescapeFormComponent(rawValue, badEscape);
    if (!value) {
      if (!error) error = std::string(kBadEscape) + platform::quoteText(badEscape);
      continue;
    }
    values[std::move(*name)].push_back(std::move(*value));
  }
  if (error) return std::unexpected(sdk::Error::plain(std::move(*error)));
  return {};
}

// A JSON number as a double, written in the shortest plain decimal that reads back as the
// same double: no exponent, no point when there is no fraction. Nullopt beyond the double
// range; a number too small for a double reads as zero.
std::optional<std::string> plainDecimal(std::string_view literal) {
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

// Compact JSON text of a value, numbers in their plain decimal form; false when a number is
// beyond the double range.
bool appendCompactJson(const platform::JsonValue& value, std::string& out) {
  using Kind = platform::JsonValue::Kind;
  switch (value.kind) {
    case Kind::Null:
      out += "null";
      return true;
    case Kind::Bool:
      out += value.boolean ? "true" : "false";
      return true;
    case Kind::Number: {
      auto number = plainDecimal(value.text);
      if (!number) return false;
      out += *number;
      return true;
    }
    case Kind::String:
      out += platform::jsonQuote(value.text);
      return true;
    case Kind::Array:
      out += '[';
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        if (!appendCompactJson(value.items[i], out)) return false;
      }
      out += ']';
      return true;
    case Kind::Object:
      out += '{';
      for (size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        out += platform::jsonQuote(value.members[i].first);
        out += ':';
        if (!appendCompactJson(value.members[i].second, out)) return false;
      }
      out += '}';
      return true;
  }
  return false;
}

// The parameter text of one member value.
std::optional<std::string> parameterText(const platform::JsonValue& value) {
  using Kind = platform::JsonValue::Kind;
  switch (value.kind) {
    case Kind::Null:
      return std::string(kJsonNullText);
    case Kind::Bool:
      return value.boolean ? "true" : "false";
    case Kind::Number:
      return plainDecimal(value.text);
    case Kind::String:
      return value.text;
    case Kind::Array:
    case Kind::Object: {
      std::string text;
      if (!appendCompactJson(value, text)) return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

sdk::Status readJson(std::string_view body, NotificationValues& values) {
  auto unreadable = [] {
    return std::unexpected(sdk::Error::plain(std::string(kUnreadableJson)));
  };
  size_t consumed = 0;
  auto document = platform::parseJsonPrefix(body, consumed);
  if (!document || !platform::isJsonSpace(body.substr(consumed))) return unreadable();
  using Kind = platform::JsonValue::Kind;
  if (document->kind == Kind::Null) return {};
  if (document->kind != Kind::Object) return unreadable();

  NotificationValues read;
  for (const auto& [name, member] : document->members) {
    auto text = parameterText(member);
    if (!text) return unreadable();
    read[name] = {std::move(*text)};  // a later duplicate wins
  }
  values = std::move(read);
  return {};
}

}  // namespace

sdk::Status parseNotificationValues(std::string_view body, NotificationValues& values) {
  values.clear();
  return readsAsForm(body) ? readForm(body, values) : readJson(body, values);
}

}  // namespace plugins
