// JSON reading (first value of a stream, literal numbers, record binding) and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io.h"
#include "platform/expected.h"

namespace platform {

// A decoded JSON value. Numbers keep their literal text; strings are decoded, with each byte
// of invalid UTF-8 replaced by U+FFFD; object members keep their order and duplicates.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  // Declared, so that clang need not define it while `members` names the incomplete type.
  JsonValue() = default;
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // the number's literal, or the decoded string
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  bool isNull() const { return kind == Kind::Null; }
};

// Nesting deeper than this fails the read.
inline constexpr size_t kJsonMaxDepth = 10000;

// What a read keeps of a value, for input that may carry far more than its reader looks at.
// Parts not kept are still read: the grammar and the nesting limit apply to all of the input.
struct JsonReadOptions {
  // Values nested deeper than this are not kept: an array or object at this depth (the
  // top-level value is at depth 0) comes back empty.
  size_t keepDepth = kJsonMaxDepth;
  // When set, members of the top-level object whose name it refuses are not kept.
  std::function<bool(std::string_view name)> keepMember;
  // When set, each kept member of the top-level object is handed to it, in order, instead of
  // being kept in the object.
  std::function<void(std::string name, JsonValue value)> takeMember;
  // When set, every number literal of the input, kept or not, must pass it or the read fails.
  std::function<bool(std::string_view literal)> acceptNumber;
  // The most entries that one kept member of a top-level object, or a top-level array as a
  // whole, may hold: the values nested in it that hold no others as kept (scalars, empty arrays
  // and objects). One more fails the read before it is kept, so that no tree grows beyond that.
  size_t memberEntries = SIZE_MAX;
};

// Reads one JSON value from the start of `text` (white space before it skipped). On success
// `consumed` is set to the offset just past the value; what follows is not looked at.
Expected<JsonValue> parseJsonPrefix(std::string_view text, size_t& consumed,
                                                      const JsonReadOptions& options = {});

// Reads one JSON value from a stream, taking at most `limit` bytes from it. Returns as soon as
// the value is complete, without waiting for more input; the value must end within the limit.
Expected<JsonValue> readJsonValue(ByteReader& input, size_t limit,
                                                    const JsonReadOptions& options = {});

// True when the text holds only JSON white space (space, tab, CR, LF).
bool isJsonSpace(std::string_view text);

// Binding of an object's members to record fields. Each member goes to the field whose name
// equals it exactly, failing that to one equal without regard to letter case; unmatched
// members are ignored; members are applied in order, so a later duplicate wins. `assign`
// receives every matched member, null included, and fails with a description of the fault.
struct JsonField {
  std::string_view name;
  std::function<Expected<>(const JsonValue&)> assign;
};
// Fails when the value is neither an object nor null, or when an assignment fails.
Expected<> bindJsonObject(const JsonValue& value,
                                                std::span<const JsonField> fields);

// Binds one member as bindJsonObject binds each member of an object, for members taken one by one.
Expected<> bindJsonMember(std::span<const JsonField> fields,
                                                std::string_view name, const JsonValue& value);

// True when `fields` would bind a member of this name.
bool bindsJsonMember(std::span<const JsonField> fields, std::string_view name);

// Typed readers for bound fields: null leaves the target as it is; another JSON type fails.
Expected<> readJsonText(const JsonValue& value, std::string& target);
Expected<> readJsonInt64(const JsonValue& value, int64_t& target);

// Compact JSON writer. Strings are escaped as the plug-in promises: quote and backslash,
// \b \f \n \r \t, other controls as \u00xx, "<" ">" "&" as \u003c \u003e \u0026, U+2028 and
// U+2029 escaped, each byte of invalid UTF-8 as \ufffd, everything else as UTF-8.
class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  void string(std::string_view value);
  void integer(int64_t value);
  void boolean(bool value);
  void null();
  // One value already written as compact JSON, taken as it stands.
  void raw(std::string_view json);

  const std::string& text() const { return out_; }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

// The JSON string form of a text, quotes included.
std::string jsonQuote(std::string_view value);

}  // namespace platform
