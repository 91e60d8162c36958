// Tests of the JSON reader, record binding and the compact writer.
#include "platform/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_streams.h"

namespace platform {
namespace {

// Number texts are compared as written, because the reader keeps the literal: turned into doubles,
// 1.0 and 1 or 2.50 and 2.5 could no longer be told apart.
TEST(JsonPrefix, StopsAfterTheFirstValueAndKeepsNumberLiterals) {
  size_t consumed = 0;
  auto v = parseJsonPrefix(R"({"a":1.0,"b":2.50,"c":1e3,"d":-0} {"x":1})", consumed);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->members.size(), 4u);
  EXPECT_EQ(v->members[0].second.text, "1.0");
  EXPECT_EQ(v->members[1].second.text, "2.50");
  EXPECT_EQ(v->members[2].second.text, "1e3");
  EXPECT_EQ(v->members[3].second.text, "-0");
  // The first object is 33 bytes long and consumed comes out as 34: the blank after the value is
  // counted too, so a caller can go straight on with what follows.
  EXPECT_EQ(std::string_view(R"({"a":1.0,"b":2.50,"c":1e3,"d":-0} {"x":1})").substr(consumed),
            R"({"x":1})");
}

TEST(JsonPrefix, RefusesWhatStrictJsonRefuses) {
  // The entries cover empty and blank input, a byte order mark, input that ends early, and common
  // extensions such as trailing commas, comments and single quotes. Refusing them here means that
  // no lenient mode is on by default.
  const char* bad[] = {"", "   ", "\xEF\xBB\xBF{}", "[1,2", "{\"a\":1,}", "/*c*/{}", "{'a':1}",
                       "nul", "{\"a\" 1}", "[01]"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    size_t consumed = 0;
    EXPECT_FALSE(parseJsonPrefix(text, consumed));
  }
}

TEST(JsonPrefix, ReplacesEachInvalidUtf8ByteWithReplacementCharacter) {
  size_t consumed = 0;
  // C3 opens a two-byte UTF-8 sequence, but 28 is "(" and cannot continue it. Just the C3 byte is
  // replaced and "(" stays in the text; replacing both would swallow a valid character.
  auto v = parseJsonPrefix("{\"k\xff\":\"a\xc3\x28z\"}", consumed);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->members[0].first, "k\xEF\xBF\xBD");
  EXPECT_EQ(v->members[0].second.text, "a\xEF\xBF\xBD(z");
}

// \u escapes of surrogates, as JSON text (between the quotes of a string) and as decoded.
struct SurrogateCase {
  std::string json;
  std::string text;
};

// U+FFFD in UTF-8. It must stay above kSurrogateCases, whose entries are built from it: globals of
// one file are initialized in the order of their definitions.
const std::string kReplacement = "\xEF\xBF\xBD";

const std::vector<SurrogateCase> kSurrogateCases = {
    // Lone halves read as U+FFFD, like a byte of invalid UTF-8.
    {R"(\ud800)", kReplacement},
    {R"(\uDBFF)", kReplacement},
    {R"(\udc00)", kReplacement},
    {R"(\uDFFF)", kReplacement},
    {R"(a\ud800b)", "a" + kReplacement + "b"},
    {R"(\ud800\u0041)", kReplacement + "A"},   // high half, then another escape
    {R"(\ud800\n)", kReplacement + "\n"},
    {R"(\ud800\ud800)", kReplacement + kReplacement},
    {R"(\udc00\ud800)", kReplacement + kReplacement},  // halves in the wrong order
    {R"(\ud800\\ud800)", kReplacement + "\\ud800"},    // the second is an escaped backslash
    {R"(\\\udc00)", "\\" + kReplacement},
    // Pairs stay one character.
    {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
    {R"(\uD800\uDC00)", "\xF0\x90\x80\x80"},
    {R"(\ud800\ud800\udc00)", kReplacement + "\xF0\x90\x80\x80"},
    {R"(\udbff\udfff\udc00)", "\xF4\x8F\xBF\xBF" + kReplacement},
    // Not surrogates at all.
    {R"(\\ud800)", "\\ud800"},
    {R"(\u00e9\ud7ff\ue000)", "\xC3\xA9\xED\x9F\xBF\xEE\x80\x80"},
};

TEST(JsonPrefix, ReadsLoneSurrogateEscapesAsReplacementCharacter) {
  for (const auto& c : kSurrogateCases) {
    SCOPED_TRACE(c.json);
    size_t consumed = 0;
    // The same escape stands as member name and as value, so a difference in how the two are
    // decoded shows up.
    auto v = parseJsonPrefix("{\"" + c.json + "\":\"" + c.json + "\"}", consumed);
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->members.size(), 1u);
    EXPECT_EQ(v->members[0].first, c.text);
    EXPECT_EQ(v->members[0].second.text, c.text);
  }
}

TEST(JsonStream, ReadsLoneSurrogateEscapesAsReplacementCharacterWhereverTheReadsEnd) {
  for (const auto& c : kSurrogateCases) {
    // Three placements of each case: alone in its string, after an ordinary character, and twice
    // in a row so that the end of one copy meets the start of the next.
    const std::string text = "[\"" + c.json + "\",\"x" + c.json + "\",\"" + c.json + c.json + "\"]";
    // Reads of one byte cut inside every escape and between the halves of a pair. 4096 is longer
    // than any of these texts and stands for a read without a cut.
    for (size_t chunk : {1u, 2u, 3u, 5u, 7u, 11u, 4096u}) {
      SCOPED_TRACE(c.json + " in reads of " + std::to_string(chunk));
      testsupport::StringReader input(text, chunk);
      auto v = readJsonValue(input, text.size());
      ASSERT_TRUE(v) << v.error();
      ASSERT_EQ(v->items.size(), 3u);
      EXPECT_EQ(v->items[0].text, c.text);
      EXPECT_EQ(v->items[1].text, "x" + c.text);
      // Two lone halves next to each other may pair up: only compare with the whole read.
      size_t consumed = 0;
      auto whole = parseJsonPrefix(text, consumed);
      ASSERT_TRUE(whole) << whole.error();
      EXPECT_EQ(v->items[2].text, whole->items[2].text);
    }
  }
}

TEST(JsonStream, ALoneSurrogateAtTheEndOfAReadDoesNotHoldBackTheValue) {
  // The value ends in the same read as the escape; nothing after it must be awaited.
  for (const std::string value : {R"({"a":"\ud800"})", R"({"a":"\ud800\\"})", R"(["\udc00"])"}) {
    SCOPED_TRACE(value);
    testsupport::StringReader input(value + std::string(100, ' '), value.size());
    auto v = readJsonValue(input, 1 << 20);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(input.consumed(), value.size());
  }
}

TEST(JsonPrefix, StillRefusesMalformedEscapes) {
  // Leniency covers well-formed escapes of lone halves, not broken syntax: too few hex digits, a
  // bad escape right after a high half, or a string that never closes still fail the read.
  for (const char* text : {R"(["\ud80"])", R"(["\ud800\u12"])", R"(["\ud800\uzzzz"])",
                           R"(["\ud800\x"])", R"(["\u"])", R"(["\ud800)"}) {
    SCOPED_TRACE(text);
    size_t consumed = 0;
    EXPECT_FALSE(parseJsonPrefix(text, consumed));
    // One-byte reads split each escape, so the streaming path has to notice the error from pieces.
    // The limit of 100 is above every text here and cannot be the cause of the failure.
    testsupport::StringReader input(text, 1);
    EXPECT_FALSE(readJsonValue(input, 100));
  }
}

// The reader does not merge equal names. Which one counts is left to the code that uses the
// members; bindJsonObject lets the later one win.
TEST(JsonPrefix, KeepsDuplicateMembersInOrder) {
  size_t consumed = 0;
  auto v = parseJsonPrefix(R"({"a":"1","a":"2"})", consumed);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 2u);
  EXPECT_EQ(v->members[1].second.text, "2");
}

// The outermost array counts as level one: kJsonMaxDepth brackets are read and one more is
// refused. Both texts are balanced, so depth is the sole reason for the failure.
TEST(JsonPrefix, AcceptsDeepNestingUpToTheLimitOnly) {
  size_t consumed = 0;
  std::string ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(parseJsonPrefix(ok, consumed));
  std::string deep = std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
  EXPECT_FALSE(parseJsonPrefix(deep, consumed));
}

// The compact text of what a read kept.
std::string kept(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return v.boolean ? "true" : "false";
    // The literal is written back unchanged, so a text without blanks or escapes comes out of
    // kept() as it went in. The tests below rely on that when they compare with their input.
    case JsonValue::Kind::Number: return v.text;
    case JsonValue::Kind::String: return jsonQuote(v.text);
    case JsonValue::Kind::Array: {
      std::string out = "[";
      // The size is above 1 once something follows the opening bracket, which is how the first
      // item goes without a comma.
      for (const JsonValue& item : v.items) out += (out.size() > 1 ? "," : "") + kept(item);
      return out + "]";
    }
    // Objects leave the switch and are written below it, with their members in the order read.
    case JsonValue::Kind::Object: break;
  }
  std::string out = "{";
  for (const auto& [name, member] : v.members) {
    out += (out.size() > 1 ? "," : "") + jsonQuote(name) + ":" + kept(member);
  }
  return out + "}";
}

TEST(JsonReadOptions, KeepOnlyWhatIsAskedFor) {
  struct Case {
    std::string name;
    JsonReadOptions options;
    std::string text, kept;
  };
  // keepDepth counts levels below the outermost value. At 0 the outer object stays but is empty;
  // at 1 its members stay, with arrays and objects emptied; at 2 the "a" array shows 1, [] and
  // "s", while the 2 and the inner object are gone.
  const std::string text = R"({"a":[1,[2,{"x":3}],"s"],"B":{"c":{"d":null}},"e":true})";
  const Case cases[] = {
      {"everything", {}, text, text},
      {"depth 0", {.keepDepth = 0}, text, "{}"},
      {"depth 1", {.keepDepth = 1}, text, R"({"a":[],"B":{},"e":true})"},
      {"depth 2", {.keepDepth = 2}, text, R"({"a":[1,[],"s"],"B":{"c":{}},"e":true})"},
      {"top-level members by name",
       {.keepMember = [](std::string_view name) { return name != "a"; }},
       text, R"({"B":{"c":{"d":null}},"e":true})"},
      // Only the top level is filtered: "x" inside "a" stays.
      {"names below the top level",
       {.keepMember = [](std::string_view name) { return name != "x"; }},
       text, text},
      {"a top-level array", {.keepDepth = 1}, "[[1],2,{}]", "[[],2,{}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t consumed = 0;
    auto v = parseJsonPrefix(c.text, consumed, c.options);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(kept(*v), c.kept);
    // What is dropped still has to be read to its end, so consumed does not depend on the options.
    EXPECT_EQ(consumed, c.text.size());
  }
}

TEST(JsonReadOptions, WhatIsNotKeptIsStillRead) {
  // Both options discard the member, so a failure below can come from nothing but the syntax and
  // depth checks, which must not be skipped together with the storing.
  const JsonReadOptions shallow{.keepDepth = 0,
                                .keepMember = [](std::string_view) { return false; }};
  const std::vector<std::string> texts = {
      R"({"a":[1,}])", R"({"a":[01]})", R"({"a":"\x"})",
      // One level too deep, counting the object around it.
      "{\"a\":" + std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']') + "}"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    size_t consumed = 0;
    EXPECT_FALSE(parseJsonPrefix(text, consumed, shallow));
  }
}

// A member handed to takeMember is not stored as well, hence the empty object at the end. Equal
// names are handed over each time, "a" twice here, and values arrive already cut to keepDepth, so
// b is [] and not [2,[3]].
TEST(JsonReadOptions, TakesTopLevelMembersOneByOneAndChecksEveryNumber) {
  std::vector<std::string> taken;
  std::vector<std::string> numbers;
  const JsonReadOptions options{
      .keepDepth = 1,
      .takeMember = [&](std::string name, JsonValue value) {
        taken.push_back(name + "=" + kept(value));
      },
      .acceptNumber = [&](std::string_view literal) {
        numbers.emplace_back(literal);
        return literal != "13";
      },
  };
  size_t consumed = 0;
  auto v = parseJsonPrefix(R"({"a":1,"b":[2,[3]],"a":{"c":4}})", consumed, options);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(kept(*v), "{}");
  EXPECT_EQ(taken, (std::vector<std::string>{"a=1", "b=[]", "a={}"}));
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "4"}));

  EXPECT_FALSE(parseJsonPrefix(R"({"a":[[13]]})", consumed, options));
  // Reads of three bytes cut the text into {"b, ":[, 0,1 and 3]}, so 13 is split in two. The
  // callback must get the joined literal; given "1" and "3" separately it would accept both.
  testsupport::StringReader input(R"({"b":[0,13]})", 3);
  EXPECT_FALSE(readJsonValue(input, 100, options));
}

// The expected results fit a count of leaves: a non-empty nested array or object adds its
// contents, not itself, and an empty one adds 1. So {"c":[4,5,6]} makes 3 and passes, while [],
// {}, [[]] and 1 under "a" make 4 and fail. Each top-level member starts a new count; a top-level
// array has one count for all its items.
TEST(JsonReadOptions, BoundTheEntriesOfEachTopLevelMember) {
  struct Case {
    std::string name;
    JsonReadOptions options;
    std::string text;
    bool read;
  };
  // The options come in by value, so each case names just what differs and the bound of 3 is set
  // on a copy.
  auto bound = [](JsonReadOptions options) {
    options.memberEntries = 3;
    return options;
  };
  const auto refuseX = [](std::string_view name) { return name != "x"; };
  const Case cases[] = {
      {"members of an object at the bound", bound({}), R"({"a":{"x":1,"y":"2","z":null}})", true},
      {"members of an object beyond it", bound({}), R"({"a":{"x":1,"y":2,"z":3,"w":4}})", false},
      {"items of nested arrays in all", bound({}), R"({"a":{"x":[1,2],"y":[3,4]}})", false},
      {"empty arrays and objects count", bound({}), R"({"a":{"x":[],"y":{},"z":[[]],"w":1}})",
       false},
      {"each member on its own", bound({}), R"({"a":[1,2,3],"b":{"c":[4,5,6]},"a":[7,8,9]})",
       true},
      {"top-level members are not entries", bound({}), R"({"a":1,"b":2,"c":3,"d":4})", true},
      {"a top-level array at the bound", bound({}), "[1,[2],[3]]", true},
      {"a top-level array as a whole", bound({}), "[[1,2],[3,4]]", false},
      {"values nested too deep to keep", bound({.keepDepth = 2}),
       R"({"a":[[1,2,3],[4,5,6]]})", true},
      {"refused members", bound({.keepMember = refuseX}), R"({"x":[1,2,3,4],"a":[1]})", true},
      {"taken members", bound({.takeMember = [](std::string, JsonValue) {}}),
       R"({"a":[1,2,3],"a":[4,5,6,7]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t consumed = 0;
    auto v = parseJsonPrefix(c.text, consumed, c.options);
    EXPECT_EQ(v.has_value(), c.read) << (v ? kept(*v) : v.error());
    testsupport::StringReader input(c.text, 2);
    // The bound has to give the same answer when the text comes in two-byte reads. Every text is
    // shorter than 100 bytes, so the size limit plays no part.
    EXPECT_EQ(readJsonValue(input, 100, c.options).has_value(), c.read);
  }
}

TEST(JsonStream, ReturnsOnceTheValueIsCompleteWithoutReadingFurther) {
  testsupport::StringReader input(R"({"version":"x"})" + std::string(100, 'z'), 4);
  auto v = readJsonValue(input, 1 << 20);
  ASSERT_TRUE(v) << v.error();
  // The object is 15 bytes long and ends in the fourth read of 4, at 16 bytes consumed. The bound
  // leaves room for one more read but not for draining the input, and the "z" that arrives with
  // the value must not fail it.
  EXPECT_LT(input.consumed(), 24u);
}

// Texts that cross the end of a read arrive in parts and are put back together; long texts
// with escapes arrive in parts even from memory.
TEST(JsonStream, TextsReadInPartsEqualTextsReadWhole) {
  const std::string longText(100000, 'x');
  std::string escaped;
  // Each round is 12 bytes of JSON and decodes to 6: a, b, a line feed, two bytes for U+00E9 and a
  // quote. That is where the 5000 * 6 below comes from.
  for (int i = 0; i < 5000; ++i) escaped += "ab\\n\\u00e9\\\"";
  const std::string text = "{\"k\\u00e9y\":\"é中\\u4e2d\",\"bad\xff\":\"a\xc3\x28z\",\"n\":-12.50e+3,"
                           R"("long":")" + longText + R"(","esc":")" + escaped + R"(","t":true})";

  size_t consumed = 0;
  auto whole = parseJsonPrefix(text, consumed);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->members.size(), 6u);
  EXPECT_EQ(whole->members[0].first, "k\xC3\xA9y");
  EXPECT_EQ(whole->members[0].second.text, "é中中");
  EXPECT_EQ(whole->members[1].first, "bad\xEF\xBF\xBD");
  EXPECT_EQ(whole->members[1].second.text, "a\xEF\xBF\xBD(z");
  EXPECT_EQ(whole->members[2].second.text, "-12.50e+3");
  EXPECT_EQ(whole->members[3].second.text, longText);
  EXPECT_EQ(whole->members[4].second.text.size(), 5000u * 6);
  EXPECT_TRUE(whole->members[4].second.text.starts_with("ab\n\xC3\xA9\"ab"));

  // Reads of 7 share no factor with the 12-byte round of the escaped text, so over its length the
  // cuts fall at each place inside an escape.
  for (size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
    SCOPED_TRACE(chunk);
    testsupport::StringReader input(text, chunk);
    auto parts = readJsonValue(input, text.size());
    ASSERT_TRUE(parts) << parts.error();
    ASSERT_EQ(parts->members.size(), whole->members.size());
    for (size_t i = 0; i < parts->members.size(); ++i) {
      EXPECT_EQ(parts->members[i].first, whole->members[i].first);
      EXPECT_EQ(parts->members[i].second.text, whole->members[i].second.text);
    }
  }
}

// The limit applies to the value, not to the input: the text is 13 bytes long and passes with a
// limit of 13 although more follows. With 12 the closing brace lies beyond the limit and the read
// fails.
TEST(JsonStream, TheValueMustEndWithinTheLimit) {
  std::string text = R"({"a":"bcdef"})";
  testsupport::StringReader fits(text + "   more", 3);
  EXPECT_TRUE(readJsonValue(fits, text.size()));
  testsupport::StringReader tooLong(text, 3);
  EXPECT_FALSE(readJsonValue(tooLong, text.size() - 1));
}

TEST(JsonStream, EmptyOrBlankInputFails) {
  // Input without a value is an error and does not read as null.
  testsupport::StringReader empty("");
  EXPECT_FALSE(readJsonValue(empty, 100));
  testsupport::StringReader blank(" \n\t ");
  EXPECT_FALSE(readJsonValue(blank, 100));
}

struct Record {
  std::string name;
  int64_t count = 0;
};

// Parses the text and lets each entry of the table write its own field of r. Syntax errors and
// errors from a field come back the same way, as the message. A field whose name does not occur
// keeps the value it had.
std::expected<void, std::string> bindRecord(std::string_view json, Record& r) {
  size_t consumed = 0;
  auto v = parseJsonPrefix(json, consumed);
  if (!v) return std::unexpected(v.error());
  const JsonField fields[] = {
      {"Name", [&](const JsonValue& m) { return readJsonText(m, r.name); }},
      {"count", [&](const JsonValue& m) { return readJsonInt64(m, r.count); }},
  };
  return bindJsonObject(*v, fields);
}

TEST(JsonBinding, MatchesNamesExactlyThenWithoutCaseAndLaterDuplicatesWin) {
  struct Case {
    const char* json;
    const char* name;
    // Members with unknown names are skipped whatever they hold, and null for the whole record
    // binds nothing yet succeeds. The smallest int64_t has to be read with its sign, since its
    // digits alone exceed INT64_MAX.
    int64_t count;
  } cases[] = {
      {R"({"Name":"a","count":1})", "a", 1},
      {R"({"name":"b","COUNT":2})", "b", 2},
      {R"({"NAME":"x","Name":"y"})", "y", 0},
      {R"({"Name":"x","Name":null})", "x", 0},  // null leaves the field as it is
      {R"({"other":[1,{}],"count":-9223372036854775808})", "", INT64_MIN},
      {"null", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Record r;
    ASSERT_TRUE(bindRecord(c.json, r));
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.count, c.count);
  }
}

TEST(JsonBinding, WrongTypesFailTheWholeRead) {
  // Nothing is converted: a quoted 1 is no integer, and 1e3 is refused for its form although its
  // value is whole. 9223372036854775808 is INT64_MAX + 1 and must fail, not wrap around.
  const char* bad[] = {R"({"Name":1})",          R"({"count":"1"})",
                       R"({"count":1.5})",       R"({"count":1e3})",
                       R"({"count":9223372036854775808})", R"({"count":true})",
                       R"([])",                  R"("text")"};
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    Record r;
    EXPECT_FALSE(bindRecord(json, r));
  }
}

TEST(JsonWriter, EscapesAsThePluginPromises) {
  // Besides what JSON demands, <, >, & and U+2028 and U+2029 are escaped, while other valid UTF-8
  // and 0x7F stay as they are. Inputs are std::string with a length where needed, because a plain
  // literal would end at the zero byte in "nul\0x".
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain 中文", "\"plain 中文\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"<a href=x>&", R"("\u003ca href=x\u003e\u0026")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"a\xffz\xc3", R"("a\ufffdz\ufffd")"},
      {"\x7f", "\"\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(jsonQuote(c.in), c.out);
  }
}

TEST(JsonWriter, WritesCompactlyWithCommasInPlace) {
  JsonWriter w;
  w.beginObject();
  w.key("a");
  w.beginArray();
  w.integer(-1);
  w.boolean(true);
  w.null();
  // An empty object is an item like any other: it gets its comma, and closing it returns to the
  // array, so key("b") after endArray() is separated correctly.
  w.beginObject();
  w.endObject();
  w.endArray();
  w.key("b");
  w.string("x");
  w.endObject();
  EXPECT_EQ(w.text(), R"({"a":[-1,true,null,{}],"b":"x"})");
}

TEST(JsonWriter, TakesWrittenJsonAsOneValueInItsPlace) {
  JsonWriter w;
  w.beginObject();
  w.key("ok");
  w.boolean(true);
  w.key("data");
  w.raw(R"({"a":[1,"<"]})");
  w.key("list");
  w.beginArray();
  w.raw("1");
  w.raw("null");
  w.string("<");
  w.endArray();
  w.endObject();
  EXPECT_EQ(w.text(), R"({"ok":true,"data":{"a":[1,"<"]},"list":[1,null,"\u003c"]})");
}

}  // namespace
}  // namespace platform
