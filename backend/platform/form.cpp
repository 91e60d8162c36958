// Form components: the encoding of gateway bodies and queries, the decoding of notifications.
#include "platform/form.h"

#include <algorithm>

#include "platform/text.h"

namespace platform {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isAsciiDigit(static_cast<char>(c)) ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

void appendFormComponent(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      appendHex(out, c, 2, HexCase::Upper);
    }
  }
}

std::expected<std::string, std::string_view> decodeFormComponent(std::string_view text,
                                                                 size_t room) {
  std::string out;
  out.reserve(text.size() + room);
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
    int high = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::unexpected(text.substr(i, 3));
    out += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return out;
}

}  // namespace platform
