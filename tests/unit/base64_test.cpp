// Tests of strict standard Base64: encoding, padding, line breaks, faults and their positions.
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace {

struct EncodeCase {
  std::string_view bytes;
  std::string_view text;
};

TEST(EncodeBase64, KnownAnswers) {
  // The prefixes of foobar cover every remainder by three: one byte left over ends in ==, two in
  // =, none in no padding. The bytes FB FF BF split into the six-bit values 62, 63, 62, 63, which
  // checks + and /, the two characters that the URL-safe alphabet replaces.
  const EncodeCase cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xFB\xFF\xBF", 3), "+/+/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::encodeBase64(c.bytes), c.text);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The parts are 256, 255, 254 and 253 bytes long, which leave 1, 0, 2 and 1 over a multiple of
  // three. Each padding form is met, and the cuts shift byte values to other places in their
  // group.
  for (size_t cut = 0; cut < 4; ++cut) {
    std::string part = bytes.substr(cut);
    auto decoded = platform::decodeBase64(platform::encodeBase64(part));
    // Stops here on a fault, because the value may be read only when there is one.
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, part);
  }
}

// Shared by both decoding tests. The name goes into the trace because the text may hold line
// breaks or a NUL.
struct DecodeCase {
  std::string_view name;
  std::string_view text;
  std::string_view bytes;  // expected when error is empty
  std::string_view error;
};

TEST(DecodeBase64, AcceptedForms) {
  // CR and LF are skipped wherever they stand, even inside a group or between two padding
  // characters, and text made only of them decodes to nothing.
  const DecodeCase cases[] = {
      {"empty", "", "", ""},
      {"only line breaks", "\r\n\n\r", "", ""},
      {"no padding needed", "Zm9vYmFy", "foobar", ""},
      {"two padding characters", "Zg==", "f", ""},
      {"one padding character", "Zm8=", "fo", ""},
      {"CR LF between groups", "Zm9v\r\nYmFy", "foobar", ""},
      {"line breaks inside a group and around", "\nZ\rm\r\n9v\n", "foo", ""},
      {"line break inside the padding", "Zg=\r\n=", "f", ""},
      {"line breaks after the padding", "Zm8=\r\n\r\n", "fo", ""},
      // 'h' carries 0001 in its unused low bits, '9' carries 01: neither is looked at.
      {"unused bits set before ==", "Zh==", "f", ""},
      {"unused bits set before =", "Zm9=", "fo", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = platform::decodeBase64(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(DecodeBase64, FaultsNameWhatAndWhere) {
  // Offsets count bytes of the text as given, line breaks included: in Zm8=\r\nx the x is at 6.
  // Missing padding is reported at the end of the text, so Zg gives 2. A lone character holds six
  // bits, too few for a byte, so in Zm9vY=== the first = is already misplaced. The NUL row gives
  // its length because a view made from a plain literal would end at the NUL.
  const DecodeCase cases[] = {
      {"one character missing its padding", "Zm8", "", "missing Base64 padding at offset 3"},
      {"two characters missing their padding", "Zg", "", "missing Base64 padding at offset 2"},
      {"half the padding", "Zg=", "", "missing Base64 padding at offset 3"},
      {"lone character", "Zm9vY", "", "missing Base64 padding at offset 5"},
      {"lone character padded", "Zm9vY===", "", "misplaced Base64 padding at offset 5"},
      {"padding first", "=Zg=", "", "misplaced Base64 padding at offset 0"},
      {"data where padding must go on", "Zg=a", "", "incomplete Base64 padding at offset 3"},
      {"data after padding", "Zg==Zg==", "", "Base64 data after padding at offset 4"},
      {"third padding character", "Zg===", "", "Base64 data after padding at offset 4"},
      {"data after padding and a line break", "Zm8=\r\nx", "", "Base64 data after padding at offset 6"},
      {"space", "Zm9v YmFy", "", "invalid Base64 byte 0x20 at offset 4"},
      {"tab", "Zm9v\tYmFy", "", "invalid Base64 byte 0x09 at offset 4"},
      {"URL-safe minus", "Zm-v", "", "invalid Base64 character '-' at offset 2"},
      {"URL-safe underscore", "Zm9v_w==", "", "invalid Base64 character '_' at offset 4"},
      {"backslash n text", "Zm9v\\nYmFy", "", "invalid Base64 character '\\' at offset 4"},
      {"non-ASCII byte", "Zm9v\xE3\x80\x80", "", "invalid Base64 byte 0xE3 at offset 4"},
      {"NUL byte", std::string_view("Zm\0v", 4), "", "invalid Base64 byte 0x00 at offset 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = platform::decodeBase64(c.text);
    // error() may be read only when there is no value, so a text wrongly accepted stops the test
    // here.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
