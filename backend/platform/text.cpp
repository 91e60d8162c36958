// Unicode white-space trimming, quoting with backslash escapes, hexadecimal text, ASCII case.
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// Takes decoded code points, not bytes: a lone byte 0x85 in the text is malformed UTF-8 and never
// gets here, while C2 85 arrives as U+0085. The run U+2000 to U+200A is tested as a range in the
// default branch.
bool isWhiteSpaceCodePoint(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the white-space character starting at text[i], or 0 when there is none.
size_t whiteSpaceAt(std::string_view text, size_t i) {
  // A length of 0 marks malformed UTF-8, so trimming stops at a bad byte and keeps it.
  Utf8Char c = decodeUtf8(text, i);
  return c.length != 0 && isWhiteSpaceCodePoint(c.codePoint) ? c.length : 0;
}

// Characters above ASCII that quoteText escapes: C1 controls, format characters,
// separators other than the ASCII space, private use and the noncharacters U+FFFE/U+FFFF.
bool isNonPrintable(char32_t c) {
  struct Range { char32_t first, last; };
  static constexpr Range kRanges[] = {
      {0x80, 0x9F},     {0xA0, 0xA0},     {0xAD, 0xAD},
      {0x600, 0x605},   {0x61C, 0x61C},   {0x6DD, 0x6DD},   {0x70F, 0x70F},
      {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000}, {0xE000, 0xF8FF},
      {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xF0000, 0x10FFFF},
  };
  // Both ends of a range are included. The table holds nothing below 0x80, so the caller has to
  // deal with ASCII controls and DEL itself.
  for (const Range& range : kRanges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Appends an escape: the prefix and the value in lower-case hexadecimal digits.
void appendEscape(std::string& out, const char* prefix, uint32_t value, int digits) {
  out += prefix;
  appendHex(out, value, digits, HexCase::Lower);
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of the white-space character ending just before text[end], or 0.
size_t whiteSpaceBefore(std::string_view text, size_t end) {
  // Three bytes are enough because the highest white-space character, U+3000, is E3 80 80. The
  // decoded length must equal the distance tried: for " x" a step back of 2 finds the space, but
  // its length 1 shows that it does not end at `end`.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (whiteSpaceAt(text, end - len) == len) return len;
  }
  return 0;
}

// Appends `text` with the escapes of quoteText; `quote` is escaped only when given.
void appendEscaped(std::string& out, std::string_view text, std::optional<char> quote) {
  for (size_t i = 0; i < text.size();) {
    const auto [length, cp] = decodeUtf8(text, i);
    // Only the one bad byte is escaped and decoding resumes at the next, so E4 followed by 'A'
    // gives \xe4A and the letter is not lost.
    if (length == 0) {
      appendEscape(out, "\\x", static_cast<uint8_t>(text[i]), 2);
      ++i;
      continue;
    }
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // Tested ahead of the printable case, which would otherwise copy the quote unescaped and
        // end the quoted text early.
        if (quote && cp == static_cast<char32_t>(*quote)) {
          out += '\\';
          out += *quote;
        } else if (cp < 0x20 || cp == 0x7F) {
          appendEscape(out, "\\x", cp, 2);
        } else if (!isNonPrintable(cp)) {
          out.append(text.substr(i, length));
        } else if (cp <= 0xFFFF) {
          appendEscape(out, "\\u", cp, 4);
        } else {
          appendEscape(out, "\\U", cp, 8);
        }
    }
    i += length;
  }
}

}  // namespace

// The result is a view into the caller's text, valid only as long as that text is. For text that
// is all white space the first loop reaches the end, the second does not run, and the view is
// empty.
std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = whiteSpaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t n = whiteSpaceBefore(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

bool isBlank(std::string_view text) { return trim(text).empty(); }

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  appendEscaped(out, text, '"');
  out += '"';
  return out;
}

std::string escapeText(std::string_view text) {
  std::string out;
  appendEscaped(out, text, std::nullopt);
  return out;
}

std::string hexEncode(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (unsigned char byte : bytes) appendHex(out, byte, 2, HexCase::Lower);
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperAscii(c);
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Texts of different lengths compare unequal, and bytes outside A to Z must match exactly.
  return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

size_t findText(std::string_view text, std::string_view what, size_t from) {
  // A `from` at or past the end gives npos.
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, what.front(), text.size() - from);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (text.substr(at).starts_with(what)) return at;
    // Resumes one byte after the failed candidate, not past the whole of `what`, so overlapping
    // starts are found: "ab" in "aab" fails at 0 and matches at 1.
    from = at + 1;
  }
  return std::string_view::npos;
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace platform
