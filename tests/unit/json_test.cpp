// Tests of the JSON reader, record binding and the compact writer.
#include "platform/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(JsonPrefix, StopsAfterTheFirstValueAndKeepsNumberLiterals) {
  size_t consumed = 0;
  auto v = parseJsonPrefix(R"({"a":1.0,"b":2.50,"c":1e3,"d":-0} {"x":1})", consumed);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->members.size(), 4u);
  EXPECT_EQ(v->members[0].second.text, "1.0");
  EXPECT_EQ(v->members[1].second.text, "2.50");
  EXPECT_EQ(v->members[2].second.text, "1e3");
  EXPECT_EQ(v->members[3].second.text, "-0");
  EXPECT_EQ(std::string_view(R"({"a":1.0,"b":2.50,"c":1e3,"d":-0} {"x":1})").substr(consumed),
            R"({"x":1})");
}

TEST(JsonPrefix, RefusesWhatStrictJsonRefuses) {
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
  auto v = parseJsonPrefix("{\"k\xff\":\"a\xc3\x28z\"}", consumed);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->members[0].first, "k\xEF\xBF\xBD");
  EXPECT_EQ(v->members[0].second.text, "a\xEF\xBF\xBD(z");
}

TEST(JsonPrefix, KeepsDuplicateMembersInOrder) {
  size_t consumed = 0;
  auto v = parseJsonPrefix(R"({"a":"1","a":"2"})", consumed);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 2u);
  EXPECT_EQ(v->members[1].second.text, "2");
}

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
    case JsonValue::Kind::Number: return v.text;
    case JsonValue::Kind::String: return jsonQuote(v.text);
    case JsonValue::Kind::Array: {
      std::string out = "[";
      for (const JsonValue& item : v.items) out += (out.size() > 1 ? "," : "") + kept(item);
      return out + "]";
    }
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
    EXPECT_EQ(consumed, c.text.size());
  }
}

TEST(JsonReadOptions, WhatIsNotKeptIsStillRead) {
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
  StringReader input(R"({"b":[0,13]})", 3);
  EXPECT_FALSE(readJsonValue(input, 100, options));
}

TEST(JsonReadOptions, BoundTheEntriesOfEachTopLevelMember) {
  struct Case {
    std::string name;
    JsonReadOptions options;
    std::string text;
    bool read;
  };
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
    StringReader input(c.text, 2);
    EXPECT_EQ(readJsonValue(input, 100, c.options).has_value(), c.read);
  }
}

TEST(JsonStream, ReturnsOnceTheValueIsCompleteWithoutReadingFurther) {
  StringReader input(R"({"version":"x"})" + std::string(100, 'z'), 4);
  auto v = readJsonValue(input, 1 << 20);
  ASSERT_TRUE(v) << v.error();
  EXPECT_LT(input.consumed(), 24u);
}

// Texts that cross the end of a read arrive in parts and are put back together; long texts
// with escapes arrive in parts even from memory.
TEST(JsonStream, TextsReadInPartsEqualTextsReadWhole) {
  const std::string longText(100000, 'x');
  std::string escaped;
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

  for (size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
    SCOPED_TRACE(chunk);
    StringReader input(text, chunk);
    auto parts = readJsonValue(input, text.size());
    ASSERT_TRUE(parts) << parts.error();
    ASSERT_EQ(parts->members.size(), whole->members.size());
    for (size_t i = 0; i < parts->members.size(); ++i) {
      EXPECT_EQ(parts->members[i].first, whole->members[i].first);
      EXPECT_EQ(parts->members[i].second.text, whole->members[i].second.text);
    }
  }
}

TEST(JsonStream, TheValueMustEndWithinTheLimit) {
  std::string text = R"({"a":"bcdef"})";
  StringReader fits(text + "   more", 3);
  EXPECT_TRUE(readJsonValue(fits, text.size()));
  StringReader tooLong(text, 3);
  EXPECT_FALSE(readJsonValue(tooLong, text.size() - 1));
}

TEST(JsonStream, EmptyOrBlankInputFails) {
  StringReader empty("");
  EXPECT_FALSE(readJsonValue(empty, 100));
  StringReader blank(" \n\t ");
  EXPECT_FALSE(readJsonValue(blank, 100));
}

struct Record {
  std::string name;
  int64_t count = 0;
};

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
  w.beginObject();
  w.endObject();
  w.endArray();
  w.key("b");
  w.string("x");
  w.endObject();
  EXPECT_EQ(w.text(), R"({"a":[-1,true,null,{}],"b":"x"})");
}

}  // namespace
}  // namespace platform
