// Tests of the text helpers: Unicode trimming, blankness and quoting with backslash escapes.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
