// Tests of the notification body reader: form rules, JSON rules and the choice between them.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "payment-plugins/notification_body.h"

namespace plugins {
namespace {

// Parameter name to the texts of its values, in order.
using ValueMap = std::map<std::string, std::vector<std::string>>;

// One body and what reading it must give. When error is set, values is not looked at and can stay
// empty.
struct BodyCase {
  std::string body;
  ValueMap values;
  std::optional<std::string> error;  // nullopt: the read succeeds, with these values
};

// Groups the values by name. The order among the values of one name is kept, the order between
// different names is lost, so tests that care about that look at the NotificationValues
// themselves.
ValueMap asMap(const NotificationValues& values) {
  ValueMap map;
  for (const NotificationValue& value : values) {
    map[std::string(value.name())].push_back(value.text());
  }
  return map;
}

void expectRead(const BodyCase& c) {
  // PrintToString escapes control and zero bytes, which some bodies contain, so that a failure
  // message stays readable.
  SCOPED_TRACE(testing::PrintToString(c.body));
  auto read = parseNotificationValues(c.body);
  if (c.error) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), *c.error);
    return;
  }
  // A failed ASSERT leaves just this function, so the loops that call it go on with their next
  // case. It also keeps *read from being used without a value.
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(asMap(*read), c.values);
}

// All failures of the JSON path share this one text, whereas the form path names what it stumbled
// over.
const std::string kUnreadable = "无法解析支付通知内容";
const std::string kSemicolon = "invalid semicolon separator in query";

TEST(NotificationForm, DecodesPiecesByTheFormRules) {
  // A piece is split at its first "=", so a=b=c gives "b=c". A "+" becomes a blank in names and
  // values, also inside a sign, so a sender must write %2B for a real plus. Blanks are not trimmed
  // and empty pieces are skipped. The decoded 中 is three bytes and %00 a fourth, hence the
  // explicit length.
  const std::vector<BodyCase> cases = {
      {"a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}, {}},
      {"a=1&a=2&a=1", {{"a", {"1", "2", "1"}}}, {}},
      {"a=&b", {{"a", {""}}, {"b", {""}}}, {}},
      {"=v", {{"", {"v"}}}, {}},
      {"a=b=c", {{"a", {"b=c"}}}, {}},
      {"&&a=1&", {{"a", {"1"}}}, {}},
      {"a+b=c+d%20e%2b%2B", {{"a b", {"c d e++"}}}, {}},
      {"%41%4a%4A=%e4%b8%AD%00", {{"AJJ", {std::string("中\0", 4)}}}, {}},
      {"out_trade_no=+A1+", {{"out_trade_no", {" A1 "}}}, {}},
      {"sign=ab+c/d==", {{"sign", {"ab c/d=="}}}, {}},
  };
  for (const auto& c : cases) expectRead(c);
}

TEST(NotificationForm, ReportsTheFirstBadEscape) {
  // The message quotes the percent sign and at most two bytes after it, fewer at the end of the
  // piece: %4g1 is reported as "%4g" and a final % alone. Later bad escapes do not replace the
  // first one.
  const std::vector<BodyCase> cases = {
      {"a=%zz&b=2", {}, R"(invalid URL escape "%zz")"},
      {"a=1&b=%", {}, R"(invalid URL escape "%")"},
      {"a=%4", {}, R"(invalid URL escape "%4")"},
      {"a=%4g1", {}, R"(invalid URL escape "%4g")"},
      {"a=%41%g1", {}, R"(invalid URL escape "%g1")"},
      // The name is decoded first.
      {"n%zz=1&m=%yy&k=3", {}, R"(invalid URL escape "%zz")"},
      // The quoted bytes are escaped: a control byte and a byte of invalid UTF-8.
      {"a=%\x01\xff", {}, R"(invalid URL escape "%\x01\xff")"},
      {"a=%\"x", {}, R"(invalid URL escape "%\"x")"},
  };
  for (const auto& c : cases) expectRead(c);
}

TEST(NotificationForm, SemicolonErrorReplacesEarlierErrors) {
  // The semicolon error wins in both orders: it replaces a bad escape found before it and is not
  // replaced by one found after it. Each body holds "=", without which it would be read as JSON.
  const std::vector<BodyCase> cases = {
      {"a=1;b=2&c=3", {}, kSemicolon},
      {"c=3&x=;", {}, kSemicolon},
      {"a=%zz&b;c&d=4", {}, kSemicolon},
      {"b;c&a=%zz&d=4", {}, kSemicolon},
  };
  for (const auto& c : cases) expectRead(c);
}

// Joins the pieces with one "&" less than there are pieces, so 10000 pieces hold 9999 separators.
// One more piece reaches 10000 separators, the same number as in the body of empty pieces below.
std::string piecesBody(size_t pieces) {
  std::string body;
  for (size_t i = 0; i < pieces; ++i) {
    if (i > 0) body += '&';
    body += "k=" + std::to_string(i);
  }
  return body;
}

TEST(NotificationForm, ReadsTenThousandPiecesButNotOneMore) {
  auto values = parseNotificationValues(piecesBody(10000));
  ASSERT_TRUE(values);
  ValueMap map = asMap(*values);
  ASSERT_EQ(map["k"].size(), 10000u);
  EXPECT_EQ(map["k"].back(), "9999");

  expectRead({piecesBody(10001), {}, "number of URL query parameters exceeded limit"});
  // Empty pieces count as well: the limit is on "&" bytes.
  expectRead(
      {"a=1" + std::string(10000, '&'), {}, "number of URL query parameters exceeded limit"});
}

TEST(NotificationJson, ReadsEveryMemberAsOneText) {
  // Members that are not strings still give a text: null, arrays and objects a fixed one, numbers
  // their plain decimal form. Of equal names the last remains, unlike in a form, where all values
  // are kept. A body of null reads as no values, not as an error.
  const std::vector<BodyCase> cases = {
      {R"({"pid":1001,"money":1.50,"name":"  Tea & Cake "})",
       {{"pid", {"1001"}}, {"money", {"1.5"}}, {"name", {"  Tea & Cake "}}}, {}},
      {R"({"t":true,"f":false,"n":null})",
       {{"t", {"true"}}, {"f", {"false"}}, {"n", {"<null>"}}}, {}},
      {R"({"a":[1,"x<",{"b":null,"c":1e2}],"o":{},"e":[]})",
       {{"a", {"<array>"}}, {"o", {"<object>"}}, {"e", {"<array>"}}}, {}},
      {R"({"a":"1","a":"2"})", {{"a", {"2"}}}, {}},
      {" \r\n\t{\"a\":\"b\"} \n", {{"a", {"b"}}}, {}},
      {"{}", {}, {}},
      {"null", {}, {}},
      {" null ", {}, {}},
  };
  for (const auto& c : cases) expectRead(c);
}

TEST(NotificationJson, WritesNumbersAsShortestPlainDecimals) {
  struct NumberCase { std::string literal, text; };
  // The digits are the fewest that read back as the same double, padded with zeros in place of an
  // exponent. 12345678901234567890 needs 17 digits and ends in three zeros; the largest double has
  // 17 digits and 292 zeros, 309 in all. 1e-400 is too small for a double and reads as 0, which is
  // no error.
  const std::vector<NumberCase> cases = {
      {"100", "100"},
      {"1e2", "100"},
      {"1.50", "1.5"},
      {"-2.25", "-2.25"},
      {"0.1", "0.1"},
      {"1e21", "1000000000000000000000"},
      {"1e23", "100000000000000000000000"},
      {"1e-7", "0.0000001"},
      {"12345678901234567890", "12345678901234567000"},
      {"0.30000000000000004441", "0.30000000000000004"},
      {"1e-400", "0"},
      {"1.7976931348623157e308", "17976931348623157" + std::string(292, '0')},
  };
  for (const auto& c : cases) {
    expectRead({R"({"n":)" + c.literal + "}", {{"n", {c.text}}}, {}});
  }
}

TEST(NotificationJson, RefusesAnythingButOneObjectOrNull) {
  // None of these holds "=", so all take the JSON path. The bodies with a zero byte are given with
  // their length, since a literal would be cut there: a zero after the object is content, not a
  // blank.
  const std::vector<std::string> bodies = {
      "",
      " \r\n ",
      "[1]",
      R"("text")",
      "1",
      "true",
      "{",
      R"({"a":1} x)",
      R"({"a":1}{})",
      "\xEF\xBB\xBF{}",
      R"({"a":1e400})",
      R"({"a":[1,{"b":-1e309}]})",
      "nul",
      std::string("{\"a\":\"b\"}\0", 10),
      std::string(20000, '[') + std::string(20000, ']'),
      "{\"a\":" + std::string(20000, '[') + std::string(20000, ']') + "}",
      std::string("\x00\xff\xfe\x80{\x01", 6),
  };
  for (const auto& body : bodies) expectRead({body, {}, kUnreadable});
}

TEST(NotificationJson, ReadsDeeplyNestedMembersAsTheirFixedTexts) {
  // 9000 levels are still read, while the 20000 in the test above are refused. The innermost 1e308
  // is a number within the double range, so the check on numbers deep inside must let it pass.
  size_t depth = 9000;
  std::string nested = std::string(depth, '[') + std::string(depth, ']');
  expectRead({"{\"a\":" + nested + "}", {{"a", {"<array>"}}}, {}});
  std::string objects;
  for (size_t i = 0; i < depth; ++i) objects += "{\"o\":";
  objects += "1e308" + std::string(depth, '}');
  expectRead({"{\"a\":" + objects + "}", {{"a", {"<object>"}}}, {}});
}

// Numbers are kept as their literals and written out only when asked for.
TEST(NotificationJson, KeepsNumberLiteralsUntilTheirTextIsAskedFor) {
  auto read = parseNotificationValues(R"({"n":1e308,"s":"1e308","z":-0.0})");
  ASSERT_TRUE(read);
  const NotificationValues& values = *read;
  ASSERT_EQ(values.size(), 3u);
  // raw() is the same for the number and the string; isNumber() is what tells them apart and
  // decides whether text() expands it to 309 digits. The sign of -0.0 survives as "-0".
  EXPECT_EQ(values[0].raw(), "1e308");
  EXPECT_TRUE(values[0].isNumber());
  EXPECT_EQ(values[0].text(), "1" + std::string(308, '0'));
  EXPECT_EQ(values[1].raw(), "1e308");
  EXPECT_FALSE(values[1].isNumber());
  EXPECT_EQ(values[1].text(), "1e308");
  EXPECT_EQ(values[2].text(), "-0");
  EXPECT_EQ(notificationField(values, "n"), values[0].text());
  // A name that is not there gives an empty text, the same as a member holding an empty string.
  EXPECT_EQ(notificationField(values, "absent"), "");
}

// Every number counts, even one inside an array or object, or under a name given again later.
TEST(NotificationJson, RefusesANumberBeyondTheDoubleRangeAnywhere) {
  for (const std::string body : {R"({"a":[[1e309]]})", R"({"a":{"b":{"c":-1e400}}})",
                                 R"({"a":1e999,"a":1})"}) {
    expectRead({body, {}, kUnreadable});
  }
}

TEST(NotificationJson, ALaterDuplicateWinsAmongManyNames) {
  std::string body = "{";
  // Each name is given three times, the last time with 2000 + its number, so k6 ends as 2006. The
  // loop leaves a comma at the end, after which k5 is given once more.
  for (int i = 0; i < 3000; ++i) body += "\"k" + std::to_string(i % 1000) + "\":" + std::to_string(i) + ",";
  body += R"("k5":"last"})";
  auto values = parseNotificationValues(body);
  ASSERT_TRUE(values);
  ValueMap map = asMap(*values);
  ASSERT_EQ(map.size(), 1000u);
  EXPECT_EQ(map["k5"], std::vector<std::string>{"last"});
  EXPECT_EQ(map["k6"], std::vector<std::string>{"2006"});
  EXPECT_EQ(map["k999"], std::vector<std::string>{"2999"});
  // Names must rise strictly: the values are ordered by name and no name is left twice.
  for (size_t i = 1; i < values->size(); ++i) EXPECT_LT((*values)[i - 1].name(), (*values)[i].name());
}

// The first byte after blanks, tabs, carriage returns and line feeds decides: "{" means JSON, even
// with "=" inside. A vertical tab is not among the skipped bytes, so that body is a form, split at
// its first "=".
TEST(NotificationBodyKind, ObjectBodiesAreJsonEvenWithEqualsSigns) {
  const std::vector<BodyCase> cases = {
      {R"({"sign":"abc==","pid":"1"})", {{"sign", {"abc=="}}, {"pid", {"1"}}}, {}},
      {" \t\r\n{\"a\":\"b=\"}", {{"a", {"b="}}}, {}},
      // Anything else holding "=" is a form, whatever follows.
      {R"(x={"a":1})", {{"x", {R"({"a":1})"}}}, {}},
      {R"([{"a":"="}])", {{R"([{"a":")", {R"("}])"}}}, {}},
      {"\v{\"a\":\"=\"}", {{"\v{\"a\":\"", {"\"}"}}}, {}},
      // Without "=" the body is JSON, even when it looks like a form.
      {"a&b", {}, kUnreadable},
  };
  for (const auto& c : cases) expectRead(c);
}

TEST(NotificationBodyKind, AnObjectWithBadSyntaxIsNotReadAsAForm) {
  // Once "{" has chosen JSON there is no second try. Read as a form, this body would give the
  // names "{a" and "b" and hide that the object is broken.
  expectRead({"{a=1&b=2", {}, kUnreadable});
}

}  // namespace
}  // namespace plugins
