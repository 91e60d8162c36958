// Strict standard Base64: encoding, and decoding with exact padding and line-break rules.
#include "base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "text.h"

namespace platform {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 0xFF;  // the only value with the high bit set

// Built at compile time, so decoding costs nothing at start-up.
constexpr std::array<uint8_t, 256> kValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(kNotInAlphabet);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return values;
}();

// For each place of a group of four, each character's six bits already moved to where they
// land in the three decoded bytes, read as a little-endian word; a character outside the
// alphabet sets kOutside. A whole group decodes with four lookups, three ORs and one store.
static_assert(std::endian::native == std::endian::little);
constexpr uint32_t kOutside = 0x01000000;
constexpr std::array<std::array<uint32_t, 256>, 4> kPlaced = [] {
  std::array<std::array<uint32_t, 256>, 4> placed{};
  for (size_t c = 0; c < 256; ++c) {
    uint32_t v = kValues[c];
    bool outside = v == kNotInAlphabet;
    placed[0][c] = outside ? kOutside : v << 2;
    placed[1][c] = outside ? kOutside : (v >> 4) | (v & 0xF) << 12;
    placed[2][c] = outside ? kOutside : (v >> 2) << 8 | (v & 0x3) << 22;
    placed[3][c] = outside ? kOutside : v << 16;
  }
  return placed;
}();

// Names a byte the way a reader can see it: printable ASCII as itself, anything else in hex.
std::string describeByte(char c) {
  auto byte = static_cast<uint8_t>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("character '") + c + "'";
  std::string name = "byte 0x";
  appendHex(name, byte, 2, HexCase::Upper);
  return name;
}

std::string fault(std::string what, size_t offset) {
  return what + " at offset " + std::to_string(offset);
}

// Decodes one text into a buffer large enough for it, a group of four characters at a time,
// noting the first fault.
class Base64Decoder {
 public:
  explicit Base64Decoder(std::string_view text)
      : text_(text), in_(reinterpret_cast<const uint8_t*>(text.data())) {}

  // Decodes the whole text into `data`; returns the number of bytes written, or 0 on a fault.
  size_t decodeInto(char* data) {
    data_ = data;
    for (size_t pos = 0; pos < text_.size(); ++pos) {
      if (filled_ == 0 && !ended_) {
        pos = decodeWholeGroups(pos);
        if (pos >= text_.size()) break;
      }
      if (!takeCharacter(pos)) return 0;
    }
    if (filled_ > 0) error_ = fault("missing Base64 padding", text_.size());
    return written_;
  }

  std::optional<std::string>& error() { return error_; }

 private:
  // Fast path: whole groups of four alphabet characters from `pos`; returns where they end.
  size_t decodeWholeGroups(size_t pos) {
    // Locals, not members: the stores through `out` may alias anything, members included, and
    // would have them read again at every group.
    const uint8_t* in = in_;
    const size_t size = text_.size();
    char* out = data_ + written_;
    for (; pos + 4 <= size; pos += 4, out += 3) {
      uint32_t word = kPlaced[0][in[pos]] | kPlaced[1][in[pos + 1]] | kPlaced[2][in[pos + 2]] |
                      kPlaced[3][in[pos + 3]];
      if ((word & kOutside) != 0) break;  // not four data characters
      std::memcpy(out, &word, 4);  // little-endian: the three bytes, then one overwritten
    }
    written_ = static_cast<size_t>(out - data_);
    return pos;
  }

  // One character of a group that the fast path did not take: a line break, padding, or a data
  // character next to either. False on a fault.
  bool takeCharacter(size_t pos) {
    char c = text_[pos];
    if (c == '\r' || c == '\n') return true;
    if (ended_) return failAt("Base64 data after padding", pos);
    if (c == '=') {
      // Padding may only fill the last one or two places of a group.
      if (filled_ < 2) return failAt("misplaced Base64 padding", pos);
      ++padding_;
    } else {
      uint8_t v = kValues[static_cast<uint8_t>(c)];
      if (v == kNotInAlphabet) return failAt("invalid Base64 " + describeByte(c), pos);
      if (padding_ > 0) return failAt("incomplete Base64 padding", pos);
      quantum_ |= static_cast<uint32_t>(v) << (18 - 6 * filled_);
    }
    if (++filled_ == 4) closeGroup();
    return true;
  }

  // Writes the bytes of a completed group; the low bits that padding leaves unused are dropped
  // unexamined.
  void closeGroup() {
    const int bytes = 3 - padding_;
    data_[written_++] = static_cast<char>(quantum_ >> 16 & 0xFF);
    if (bytes > 1) data_[written_++] = static_cast<char>(quantum_ >> 8 & 0xFF);
    if (bytes > 2) data_[written_++] = static_cast<char>(quantum_ & 0xFF);
    ended_ = padding_ > 0;
    quantum_ = 0;
    filled_ = 0;
    padding_ = 0;
  }

  bool failAt(std::string what, size_t pos) {
    error_ = fault(std::move(what), pos);
    return false;
  }

  std::string_view text_;
  const uint8_t* in_;
  char* data_ = nullptr;
  size_t written_ = 0;
  uint32_t quantum_ = 0;  // data bits of the characters read in the current group of four
  int filled_ = 0;        // characters of the current group read so far (padding included)
  int padding_ = 0;       // "=" characters in the current group
  bool ended_ = false;    // a padded group closed the data
  std::optional<std::string> error_;
};

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) -> uint32_t { return static_cast<uint8_t>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
  out += kAlphabet[n >> 18 & 63];
  out += kAlphabet[n >> 12 & 63];
  out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
  out += '=';
  return out;
}

Expected<std::string> decodeBase64(std::string_view text) {
  Base64Decoder decoder(text);
  std::string out;
  // Written in place: a notification body may be close to 2 MiB. One spare byte: each group is
  // stored as a four-byte word.
  out.resize_and_overwrite(text.size() / 4 * 3 + 1,
                           [&decoder](char* data, size_t) { return decoder.decodeInto(data); });
  if (decoder.error()) return std::unexpected(std::move(*decoder.error()));
  return out;
}

}  // namespace platform
