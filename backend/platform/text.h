// Text helpers for every layer: UTF-8 decoding, decimal and hex digits, ASCII case, trimming and
// quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// One character of UTF-8 text: its length in bytes (1 to 4) and its code point. The length is
// 0 when the bytes there are not well-formed UTF-8 (stray continuation byte, overlong form,
// surrogate, beyond U+10FFFF, truncated sequence).
struct Utf8Char {
  size_t length = 0;
  char32_t codePoint = 0;
};

// The character that starts at text[i], which must lie within the text.
inline Utf8Char decodeUtf8(std::string_view text, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) return {1, lead};
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return {};
  }
  if (length > text.size() - i || b(i + 1) < low || b(i + 1) > high) return {};
  char32_t codePoint = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {};
    codePoint = (codePoint << 6) | (b(i + k) & 0x3F);
  }
  return {length, codePoint};
}

// True for the ASCII digits 0 to 9 (and nothing else, whatever the locale).
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` (at most 9) ASCII digits at the front of `text` as a number, moving past them;
// nullopt, with `text` unchanged, when fewer are there.
inline std::optional<int> readDigits(std::string_view& text, size_t count) {
  if (text.size() < count) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!isAsciiDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return value;
}

// The value of an ASCII hexadecimal digit of either case, or -1.
inline int hexDigitValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The case of the letters a to f in hexadecimal digits that are written.
enum class HexCase { Lower, Upper };

// Appends the low `digits` hexadecimal digits of `value`, most significant first.
inline void appendHex(std::string& out, uint32_t value, int digits, HexCase letters) {
  const char* alphabet = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += alphabet[(value >> shift) & 0xF];
  }
}

// The bytes in lower-case hexadecimal, two digits each.
std::string hexEncode(std::span<const unsigned char> bytes);

// The text with its ASCII letters in lower (upper) case; every other byte, UTF-8 included, as
// it is. Unlike std::tolower, no locale is consulted.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

// True when the texts are equal but for the case of ASCII letters.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Removes leading and trailing white space as Unicode defines it (White_Space property:
// ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Merchants paste values padded with ideographic or no-break spaces.
std::string_view trim(std::string_view text);

// True when the text is empty after trim().
bool isBlank(std::string_view text);

// Where `what` (not empty) first occurs in `text` at or after `from`, or npos: as
// std::string_view::find, but skipping to each occurrence of its first byte with memchr, which
// long texts with few candidates (PEM bundles) need.
size_t findText(std::string_view text, std::string_view what, size_t from = 0);

// True when the byte is one of the ASCII white-space bytes (space, \t, \n, \v, \f, \r).
bool isAsciiSpace(char c);

// The text in double quotes with backslash escapes: \" and \\; \a \b \f \n \r \t \v; other
// non-printable ASCII, DEL and bytes of invalid UTF-8 as \xNN; non-printable Unicode characters
// (controls, format characters, separators other than the ASCII space, private use) as
// \uNNNN or \UNNNNNNNN; printable text, Chinese included, as it is.
std::string quoteText(std::string_view text);

// The text with quoteText's escapes but no quotes around it (a double quote stays as it is): what
// a terminal may be shown of text that someone else chose, whose control bytes and sequences
// could otherwise move the cursor, retitle or clear the window, or fake a line of output.
std::string escapeText(std::string_view text);

}  // namespace platform
