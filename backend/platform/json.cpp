// JSON reading on Boost.JSON's incremental parser, record binding, and the compact writer.
#include "json.h"

#include "text.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace platform {
namespace {

// Length of the ASCII run at `from`, eight bytes at a time.
size_t asciiRun(std::string_view text, size_t from) {
  size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) break;
  }
  while (i < text.size() && static_cast<uint8_t>(text[i]) < 0x80) ++i;
  return i - from;
}

// Replaces each byte that is not part of valid UTF-8 with U+FFFD.
std::string sanitizeUtf8(std::string text) {
  // Valid text, by far the common case, is returned as it is.
  size_t i = 0;
  while (i < text.size()) {
    i += asciiRun(text, i);
    if (i == text.size()) return text;
    size_t n = decodeUtf8(text, i).length;
    if (n == 0) break;
    i += n;
  }
  if (i == text.size()) return text;
  std::string out = text.substr(0, i);
  while (i < text.size()) {
    size_t n = decodeUtf8(text, i).length;
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

// Boost.JSON refuses a \u escape of a surrogate that is not half of a pair, though the JSON
// grammar allows it. Such an escape is rewritten in place to \ufffd (six bytes for six), so
// that it reads as U+FFFD, as a byte of invalid UTF-8 does; a pair stays as it is.

// The code unit of four hexadecimal digits, or -1.
int hexUnit(const char* digits) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hexDigitValue(digits[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// True when `text`, shorter than an escape, may still grow into the escape of a low surrogate.
bool mayBecomeLowSurrogateEscape(std::string_view text) {
  static constexpr std::string_view kAllowed[] = {"\\", "u", "dD", "cdefCDEF"};
  for (size_t i = 0; i < text.size(); ++i) {
    bool fits = i < 4 ? kAllowed[i].find(text[i]) != std::string_view::npos
                      : hexDigitValue(text[i]) >= 0;
    if (!fits) return false;
  }
  return true;
}

// Rewrites the lone surrogate escapes of `text`. Returns how much of it is settled: all of it
// when `final`, otherwise all but an escape that the end of `text` cuts short and whose reading
// depends on what follows (only then, so that the end of a value is never held back).
size_t mendLoneSurrogates(std::span<char> text, bool final) {
  const size_t size = text.size();
  size_t i = 0;
  for (;;) {
    const void* found = i < size ? std::memchr(text.data() + i, '\\', size - i) : nullptr;
    if (found == nullptr) return size;
    i = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    // An escape is "\" and one byte, or "\u" and four hexadecimal digits.
    if (size - i < 2) return final ? size : i;
    if (text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    if (size - i < 6) {
      // Cut short: held back while its digits so far are hexadecimal.
      bool cut = std::all_of(text.begin() + i + 2, text.end(),
                             [](char c) { return hexDigitValue(c) >= 0; });
      return cut && !final ? i : size;
    }
    const int unit = hexUnit(text.data() + i + 2);
    if (!isHighSurrogate(unit) && !isLowSurrogate(unit)) {
      i += 6;  // a character, or digits that the parser refuses
      continue;
    }
    if (isHighSurrogate(unit)) {
      std::string_view next(text.data() + i + 6, std::min<size_t>(size - i - 6, 6));
      if (next.size() == 6 && next.starts_with("\\u") && isLowSurrogate(hexUnit(next.data() + 2))) {
        i += 12;
        continue;
      }
      if (next.size() < 6 && !final && mayBecomeLowSurrogateEscape(next)) return i;
    }
    std::memcpy(text.data() + i + 2, "fffd", 4);
    i += 6;
  }
}

// Builds a JsonValue tree from the parser's events, of the parts that the read keeps.
class TreeBuilder {
 public:
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  using ec_t = boost::json::error_code;

  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_array_begin(ec_t&) { return open(JsonValue::Kind::Array); }
  bool on_array_end(std::size_t, ec_t& ec) { return close(ec); }
  bool on_object_begin(ec_t&) { return open(JsonValue::Kind::Object); }
  bool on_object_end(std::size_t, ec_t& ec) { return close(ec); }
  bool on_string_part(boost::json::string_view s, std::size_t, ec_t&) {
    appendPart(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, ec_t& ec) {
    std::string text = takeText(s);
    if (!keeping()) return drop();
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = sanitizeUtf8(std::move(text));
    return add(std::move(v), ec);
  }
  bool on_key_part(boost::json::string_view s, std::size_t, ec_t&) {
    appendPart(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, ec_t&) {
    std::string key = takeText(s);
    if (!keeping()) return true;
    key = sanitizeUtf8(std::move(key));
    if (depth_ == 1 && options_.keepMember && !options_.keepMember(key)) {
      dropMember_ = true;
      return true;
    }
    keys_.push_back(std::move(key));
    return true;
  }
  bool on_number_part(boost::json::string_view s, ec_t&) {
    appendPart(s);
    return true;
  }
  bool on_int64(int64_t, boost::json::string_view s, ec_t& ec) { return number(s, ec); }
  bool on_uint64(uint64_t, boost::json::string_view s, ec_t& ec) { return number(s, ec); }
  bool on_double(double, boost::json::string_view s, ec_t& ec) { return number(s, ec); }
  bool on_bool(bool b, ec_t& ec) {
    if (!keeping()) return drop();
    JsonValue v;
    v.kind = JsonValue::Kind::Bool;
    v.boolean = b;
    return add(std::move(v), ec);
  }
  bool on_null(ec_t& ec) { return keeping() ? add(JsonValue{}, ec) : drop(); }
  bool on_comment_part(boost::json::string_view, ec_t&) { return true; }
  bool on_comment(boost::json::string_view, ec_t&) { return true; }

  explicit TreeBuilder(const JsonReadOptions& options) : options_(options) {}

  JsonValue takeRoot() { return std::move(root_); }
  // The most input still to come: no text can grow longer than that.
  void setMaxTextBytes(size_t bytes) { maxTextBytes_ = bytes; }

 private:
  bool number(boost::json::string_view s, ec_t& ec) {
    std::string literal = takeText(s);
    if (options_.acceptNumber && !options_.acceptNumber(literal)) {
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    if (!keeping()) return drop();
    JsonValue v;
    v.kind = JsonValue::Kind::Number;
    v.text = std::move(literal);
    return add(std::move(v), ec);
  }
  // Whether the value that starts now is kept: not inside a value left out, not deeper than
  // kept values go, not the value of a refused member.
  bool keeping() const { return skipUntil_ == 0 && depth_ <= options_.keepDepth && !dropMember_; }
  // Leaves out a scalar value.
  bool drop() {
    dropMember_ = false;
    return true;
  }
  // A text that the parser hands over in parts (it crosses the end of a chunk of input, or
  // holds escapes) is collected in `buffer_`. Short texts grow as usual; once a text is long,
  // room for the most the rest of the input can add is reserved at once, so that it is not
  // copied at every doubling (reserved pages that stay unused are never touched).
  void appendPart(boost::json::string_view s) {
    size_t needed = buffer_.size() + s.size();
    if (needed > buffer_.capacity()) {
      buffer_.reserve(needed < kLongText ? std::max(needed, 2 * buffer_.capacity())
                                         : buffer_.size() + std::max(s.size(), maxTextBytes_));
    }
    buffer_.append(s.data(), s.size());
  }
  // The whole text, given its last part.
  std::string takeText(boost::json::string_view last) {
    if (buffer_.empty()) return std::string(last.data(), last.size());
    buffer_.append(last.data(), last.size());
    std::string text = std::move(buffer_);
    buffer_ = std::string();
    return text;
  }
  bool open(JsonValue::Kind kind) {
    bool keep = keeping();
    ++depth_;
    if (!keep) {
      // Everything up to the end of this array or object is left out.
      if (skipUntil_ == 0) skipUntil_ = depth_;
      dropMember_ = false;
      return true;
    }
    JsonValue v;
    v.kind = kind;
    stack_.push_back(std::move(v));
    return true;
  }
  bool close(ec_t& ec) {
    if (skipUntil_ != 0) {
      if (depth_-- == skipUntil_) skipUntil_ = 0;
      return true;
    }
    --depth_;
    JsonValue v = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(v), ec);
  }
  bool add(JsonValue v, ec_t& ec) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    JsonValue& top = stack_.back();
    if (depth_ == 1 && top.kind == JsonValue::Kind::Object) {
      memberEntries_ = 0;  // a member of the top-level object is complete
    } else if (v.items.empty() && v.members.empty() &&
               ++memberEntries_ > options_.memberEntries) {
      ec = top.kind == JsonValue::Kind::Array ? boost::json::error::array_too_large
                                              : boost::json::error::object_too_large;
      return false;
    }
    if (top.kind == JsonValue::Kind::Array) {
      top.items.push_back(std::move(v));
    } else if (depth_ == 1 && options_.takeMember) {
      options_.takeMember(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    } else {
      top.members.emplace_back(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    }
    return true;
  }

  static constexpr size_t kLongText = 16 * 1024;

  const JsonReadOptions& options_;
  size_t depth_ = 0;          // arrays and objects open, kept or not
  size_t skipUntil_ = 0;      // when not 0, the depth_ at which the value left out ends
  bool dropMember_ = false;   // the next value belongs to a refused member
  std::string buffer_;
  size_t maxTextBytes_ = 0;
  size_t memberEntries_ = 0;  // entries kept so far in the current top-level member or array
  std::vector<std::string> keys_;
  std::vector<JsonValue> stack_;
  JsonValue root_;
};

boost::json::parse_options strictOptions() {
  boost::json::parse_options options;
  options.max_depth = kJsonMaxDepth;
  options.allow_invalid_utf8 = true;  // bad bytes become U+FFFD instead of failing the read
  return options;
}

using Parser = boost::json::basic_parser<TreeBuilder>;

std::string describe(const boost::json::error_code& ec, size_t offset) {
  return "invalid JSON at offset " + std::to_string(offset) + ": " + ec.message();
}

// parseJsonPrefix without the mending of lone surrogate escapes.
Expected<JsonValue> parseWholeText(std::string_view text, size_t& consumed,
                                                    const JsonReadOptions& options) {
  Parser parser(strictOptions(), options);
  parser.handler().setMaxTextBytes(text.size());
  boost::json::error_code ec;
  size_t n = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return std::unexpected(describe(ec, n));
  if (!parser.done()) return std::unexpected("unexpected end of JSON input");
  consumed = n;
  return parser.handler().takeRoot();
}

}  // namespace

bool isJsonSpace(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

Expected<JsonValue> parseJsonPrefix(std::string_view text, size_t& consumed,
                                                      const JsonReadOptions& options) {
  auto value = parseWholeText(text, consumed, options);
  if (value) return value;
  // Only a failed read can have met a lone surrogate escape: the common text is read once and
  // never copied.
  std::string mended(text);
  mendLoneSurrogates(mended, true);
  if (mended == text) return value;
  return parseWholeText(mended, consumed, options);
}

Expected<JsonValue> readJsonValue(ByteReader& input, size_t limit,
                                                    const JsonReadOptions& options) {
  Parser parser(strictOptions(), options);
  constexpr size_t kChunk = 16384;
  constexpr size_t kLongestEscapePrefix = 11;  // a surrogate escape and most of its pair
  char chunk[kLongestEscapePrefix + kChunk];
  size_t held = 0;    // bytes at the front of `chunk` not yet given to the parser
  size_t offset = 0;  // input offset of chunk[0]
  size_t total = 0;
  for (;;) {
    size_t want = std::min(kChunk, limit - total);
    size_t got = 0;
    if (want > 0) {
      auto n = input.read(chunk + held, want);
      if (!n) return std::unexpected(n.error());
      got = *n;
      total += got;
    }
    bool more = got > 0;
    size_t available = held + got;
    size_t settled = mendLoneSurrogates(std::span<char>(chunk, available), !more);
    parser.handler().setMaxTextBytes(limit - offset);
    boost::json::error_code ec;
    size_t used = parser.write_some(more, chunk, settled, ec);
    if (ec) return std::unexpected(describe(ec, offset + used));
    if (parser.done()) return parser.handler().takeRoot();
    if (!more) return std::unexpected("unexpected end of JSON input");
    held = available - settled;
    std::memmove(chunk, chunk + settled, held);
    offset += settled;
  }
}

namespace {

// The field a member of this name binds to, or nullptr.
const JsonField* fieldFor(std::span<const JsonField> fields, std::string_view name) {
  for (const JsonField& f : fields) {
    if (f.name == name) return &f;
  }
  for (const JsonField& f : fields) {
    if (equalsIgnoringAsciiCase(f.name, name)) return &f;
  }
  return nullptr;
}

}  // namespace

bool bindsJsonMember(std::span<const JsonField> fields, std::string_view name) {
  return fieldFor(fields, name) != nullptr;
}

Expected<> bindJsonObject(const JsonValue& value,
                                                std::span<const JsonField> fields) {
  if (value.isNull()) return {};
  if (value.kind != JsonValue::Kind::Object) return std::unexpected("expected a JSON object");
  for (const auto& [name, member] : value.members) {
    if (auto ok = bindJsonMember(fields, name, member); !ok) return ok;
  }
  return {};
}

Expected<> bindJsonMember(std::span<const JsonField> fields,
                                                std::string_view name, const JsonValue& value) {
  const JsonField* target = fieldFor(fields, name);
  if (!target) return {};
  if (auto ok = target->assign(value); !ok) {
    return std::unexpected("member \"" + std::string(name) + "\": " + ok.error());
  }
  return {};
}

Expected<> readJsonText(const JsonValue& value, std::string& target) {
  if (value.isNull()) return {};
  if (value.kind != JsonValue::Kind::String) return std::unexpected("expected a JSON string");
  target = value.text;
  return {};
}

Expected<> readJsonInt64(const JsonValue& value, int64_t& target) {
  if (value.isNull()) return {};
  if (value.kind != JsonValue::Kind::Number) return std::unexpected("expected a JSON number");
  const std::string& t = value.text;
  if (t.find_first_of(".eE") != std::string::npos) {
    return std::unexpected("number " + t + " is not an integer");
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) {
    return std::unexpected("number " + t + " is out of the 64-bit integer range");
  }
  target = v;
  return {};
}

// Writer.

void JsonWriter::separate() {
  if (needComma_) out_ += ',';
  needComma_ = false;
}

void JsonWriter::beginObject() {
  separate();
  out_ += '{';
}

void JsonWriter::endObject() {
  out_ += '}';
  needComma_ = true;
}

void JsonWriter::beginArray() {
  separate();
  out_ += '[';
}

void JsonWriter::endArray() {
  out_ += ']';
  needComma_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  out_ += jsonQuote(name);
  out_ += ':';
}

void JsonWriter::string(std::string_view value) {
  separate();
  out_ += jsonQuote(value);
  needComma_ = true;
}

void JsonWriter::integer(int64_t value) {
  separate();
  out_ += std::to_string(value);
  needComma_ = true;
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  needComma_ = true;
}

void JsonWriter::null() {
  separate();
  out_ += "null";
  needComma_ = true;
}

void JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
  needComma_ = true;
}

std::string jsonQuote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < value.size()) {
    const auto c = static_cast<uint8_t>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u";
            appendHex(out, c, 4, HexCase::Lower);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const auto [n, codePoint] = decodeUtf8(value, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (codePoint == 0x2028 || codePoint == 0x2029) {  // line and paragraph separators
      out += "\\u";
      appendHex(out, codePoint, 4, HexCase::Lower);
    } else {
      out.append(value.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace platform
