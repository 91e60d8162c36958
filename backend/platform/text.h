// Text helpers shared by every layer: Unicode-aware trimming and blankness, UTF-8 and hex digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Length of the well-formed UTF-8 sequence that starts at text[i] (1 to 4), or 0 when the byte
// there does not start one (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// truncated sequence).
inline size_t utf8SequenceLength(std::string_view text, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  auto cont = [&](size_t k) { return k < text.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    if ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) >= 0xA0)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// The value of an ASCII hexadecimal digit of either case, or -1.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Removes leading and trailing white space as Unicode defines it (White_Space property:
// ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Merchants paste values padded with ideographic or no-break spaces.
std::string_view trim(std::string_view text);

// True when the text is empty after trim().
bool isBlank(std::string_view text);

// True when the byte is one of the ASCII white-space bytes (space, \t, \n, \v, \f, \r).
bool isAsciiSpace(char c);

// The text in double quotes with backslash escapes: \" and \\; \a \b \f \n \r \t \v; other
// non-printable ASCII, DEL and bytes of invalid UTF-8 as \xNN; non-printable Unicode characters
// (controls, format characters, separators other than the ASCII space, private use) as
// \uNNNN or \UNNNNNNNN; printable text, Chinese included, as it is.
std::string quoteText(std::string_view text);

}  // namespace platform
