// Tests of the text helpers: UTF-8 decoding, hex digits, ASCII case, Unicode trimming and quoting.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct TrimCase {
  std::string input;
  std::string trimmed;
};

TEST(TrimTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::vector<TrimCase> cases = {
      {"", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc \r\n", "abc"},
      {"\u3000pid\u3000", "pid"},                 // ideographic space
      {"\u00a01001\u00a0", "1001"},               // no-break space
      {"\u2003\u2028x\u205f\u202f\u0085", "x"},   // em space, line separator, ...
      {"a b\u3000c", "a b\u3000c"},               // inner white space stays
      {"\u200bx\u200b", "\u200bx\u200b"},          // zero-width space is not white space
      {"\u3000\u00a0 ", ""},
      {"\xe0\x82\x85x", "\xe0\x82\x85x"},         // overlong U+0085 is not white space
      {"x\xc2", "x\xc2"},                          // truncated sequence at the end
      {"\xe3\x80", "\xe3\x80"},
      {"中文 ", "中文"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::quoteText(c.input));
    EXPECT_EQ(platform::trim(c.input), c.trimmed);
    EXPECT_EQ(platform::isBlank(c.input), c.trimmed.empty());
  }
}

struct QuoteCase {
  std::string input;
  std::string quoted;
};

TEST(QuoteTextTest, EscapesLikeGoPercentQ) {
  const std::vector<QuoteCase> cases = {
      {"", R"("")"},
      {"abc 123", R"("abc 123")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"易支付：金额", "\"易支付：金额\""},
      {"é😀", "\"é😀\""},
      {"\u0085\u009f", R"("\u0085\u009f")"},                         // C1 controls
      {"\u00a0\u3000\u2028\u2029\u202f\u205f\u1680", R"("\u00a0\u3000\u2028\u2029\u202f\u205f\u1680")"},
      {"\u2000\u200a", R"("\u2000\u200a")"},
      {"\u00ad\u0600\u061c\u06dd\u070f\u180e", R"("\u00ad\u0600\u061c\u06dd\u070f\u180e")"},
      {"\u200b\u200f\u202a\u202e\u2060\u2064\u2066\u206f", R"("\u200b\u200f\u202a\u202e\u2060\u2064\u2066\u206f")"},
      {"\ufeff\ufff9\ufffb", R"("\ufeff\ufff9\ufffb")"},
      {"\ufffc\ufffd", "\"\ufffc\ufffd\""},                         // printable neighbours
      {"\u2065\u2027\u2030", "\"\u2065\u2027\u2030\""},
      {"\ue000\uf8ff", R"("\ue000\uf8ff")"},                         // private use
      {"\U000f0000\U0010fffd", R"("\U000f0000\U0010fffd")"},         // planes 15 and 16
      {"\xef\xbf\xbe\xef\xbf\xbf", R"("\ufffe\uffff")"},             // noncharacters
      {"\xff\xfe", R"("\xff\xfe")"},                                 // invalid bytes
      {"a\xe4\xb8", R"("a\xe4\xb8")"},                               // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                                 // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                         // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},                 // above U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(platform::quoteText(c.input), c.quoted);
  }
}

// Text someone else chose, as a terminal may be shown it: nothing that a terminal acts on
// (escape sequences, C1 controls, bell, carriage return, bytes that are not UTF-8) passes as it
// is, and nothing printable is changed but the backslash that starts an escape.
TEST(EscapeTextTest, LeavesNothingATerminalActsOn) {
  const std::vector<QuoteCase> cases = {
      {"", ""},
      {R"(say "hi")", R"(say "hi")"},
      {R"(C:\certs)", R"(C:\\certs)"},
      {"易支付：金额 é😀", "易支付：金额 é😀"},
      {"a\x1b]0;PWNED\x07\x1b[2J.test", R"(a\x1b]0;PWNED\a\x1b[2J.test)"},  // retitle, clear
      {"ok\rFAIL\nok    TLS: passed", R"(ok\rFAIL\nok    TLS: passed)"},   // a faked line
      {"host\x9b" "31m.test", R"(host\x9b31m.test)"},                      // raw C1 CSI byte
      {"host\xc2\x9b" "31m", R"(host\u009b31m)"},                           // CSI as UTF-8
      {std::string("\0\x7f\x08", 3), R"(\x00\x7f\b)"},
      {"\xe2\x80\xae" "evil", R"(\u202eevil)"},                             // right-to-left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(platform::escapeText(c.input), c.quoted);
  }
}

struct Utf8Case {
  std::string bytes;
  size_t length;  // 0: not well-formed
  char32_t codePoint;
};

TEST(DecodeUtf8Test, AcceptsWellFormedCharactersAndRefusesTheRest) {
  const std::vector<Utf8Case> cases = {
      {std::string(1, '\0'), 1, 0},
      {"A", 1, 0x41},
      {"\x7f", 1, 0x7F},
      {"\x80", 0, 0},  // stray continuation bytes
      {"\xbf", 0, 0},
      {"\xc0\x80", 0, 0},  // overlong two-byte forms
      {"\xc1\xbf", 0, 0},
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xc2", 0, 0},      // truncated
      {"\xc2\x41", 0, 0},  // not a continuation byte
      {"\xc2\xc0", 0, 0},
      {"\xe0\x9f\xbf", 0, 0},  // overlong three-byte form
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xe4\xb8\xad", 3, 0x4E2D},
      {"\xed\x9f\xbf", 3, 0xD7FF},
      {"\xed\xa0\x80", 0, 0},  // surrogates
      {"\xed\xbf\xbf", 0, 0},
      {"\xee\x80\x80", 3, 0xE000},
      {"\xef\xbf\xbf", 3, 0xFFFF},
      {"\xe4\xb8", 0, 0},
      {"\xe4\xb8\x41", 0, 0},
      {"\xe4\x41\xad", 0, 0},
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong four-byte form
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf0\x9f\x98\x80", 4, 0x1F600},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xf8\x88\x80\x80\x80", 0, 0},
      {"\xff", 0, 0},
      {"\xf0\x9f\x98", 0, 0},
      {"\xf0\x9f\x98\x41", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::quoteText(c.bytes));
    // Continuation bytes follow the view, so that a read past its end would be seen.
    const std::string buffer = c.bytes + "\x80\x80\x80";
    const platform::Utf8Char decoded =
        platform::decodeUtf8(std::string_view(buffer).substr(0, c.bytes.size()), 0);
    EXPECT_EQ(decoded.length, c.length);
    if (c.length != 0) {
      EXPECT_EQ(decoded.codePoint, c.codePoint);
    }
  }
}

TEST(DecodeUtf8Test, DecodesAtAnOffsetUpToTheEndOfTheText) {
  const std::string_view text = "a中\xe4\xb8";
  EXPECT_EQ(platform::decodeUtf8(text, 1).length, 3u);
  EXPECT_EQ(platform::decodeUtf8(text, 1).codePoint, U'中');
  EXPECT_EQ(platform::decodeUtf8(text, 2).length, 0u);  // inside a character
  EXPECT_EQ(platform::decodeUtf8(text, 4).length, 0u);  // cut short by the end
}

TEST(HexTest, DigitValuesOfBothCasesAndNothingAround) {
  const std::vector<std::pair<char, int>> cases = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'/', -1}, {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1},
      {' ', -1}, {'\0', -1}, {'\xb0', -1}, {'\xff', -1},
  };
  for (auto [digit, value] : cases) {
    SCOPED_TRACE(platform::quoteText(std::string(1, digit)));
    EXPECT_EQ(platform::hexDigitValue(digit), value);
  }
}

TEST(HexTest, WritesTheLowDigitsOfTheValueInTheAskedCase) {
  using platform::HexCase;
  std::string out = "%";
  platform::appendHex(out, 0xAB, 2, HexCase::Upper);
  platform::appendHex(out, 0xAB, 2, HexCase::Lower);
  platform::appendHex(out, 0x7, 4, HexCase::Lower);
  platform::appendHex(out, 0x10FFFF, 8, HexCase::Upper);
  platform::appendHex(out, 0x1234, 2, HexCase::Lower);
  EXPECT_EQ(out, "%ABab00070010FFFF34");

  const unsigned char bytes[] = {0x00, 0x0f, 0x10, 0x9a, 0xf0, 0xff};
  EXPECT_EQ(platform::hexEncode(bytes), "000f109af0ff");
  EXPECT_EQ(platform::hexEncode({}), "");
}

TEST(AsciiCaseTest, ChangesOnlyAsciiLetters) {
  // The bytes next to the letter ranges and UTF-8 stay as they are.
  const std::string others = "@[`{09 -\xc3\x89\xc3\xa9中";
  EXPECT_EQ(platform::asciiLower("Content-TYPE: Form" + others), "content-type: form" + others);
  EXPECT_EQ(platform::asciiUpper("rsa2 Az" + others), "RSA2 AZ" + others);
}

TEST(AsciiCaseTest, EqualsIgnoringCaseOnlyForAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"Location:", "lOCATION:", true},
      {"https:", "HTTPS:", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"@", "`", false},  // one bit apart, like a letter and its other case
      {"[", "{", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: not ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(platform::equalsIgnoringAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(platform::equalsIgnoringAsciiCase(c.b, c.a), c.equal);
  }
}

}  // namespace

// findText is std::string_view::find: the same answer for every text, marker and start.
TEST(FindTextTest, FindsAsStringViewFindDoes) {
  const std::string_view text = "--- -----BEGIN X-----END -----BEGIN";
  for (std::string_view what : {"-----BEGIN", "-----END", "-", "X", "BEGIN", "missing", "N"}) {
    for (size_t from = 0; from <= text.size() + 1; ++from) {
      SCOPED_TRACE(std::string(what) + " from " + std::to_string(from));
      EXPECT_EQ(platform::findText(text, what, from), text.find(what, from));
    }
  }
  EXPECT_EQ(platform::findText("", "-"), std::string_view::npos);
}
