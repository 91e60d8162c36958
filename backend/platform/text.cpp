// Unicode white-space trimming over UTF-8 text.
#include "text.h"

#include <cstdint>

namespace platform {
namespace {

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
  auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t c = b(i);
  if (c < 0x80) return isWhiteSpaceCodePoint(c) ? 1 : 0;
  if (c >= 0xC2 && c <= 0xDF && i + 1 < text.size()) {
    char32_t cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    return (b(i + 1) & 0xC0) == 0x80 && isWhiteSpaceCodePoint(cp) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF && i + 2 < text.size()) {
    if ((b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    char32_t cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    return isWhiteSpaceCodePoint(cp) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character ending just before text[end], or 0.
size_t whiteSpaceBefore(std::string_view text, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (whiteSpaceAt(text, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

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

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace platform
