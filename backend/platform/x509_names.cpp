// Certificate names read by a light DER walk, and OpenSSL's canonical form and hash of them.
#include "platform/x509_names.h"

#include <mbedtls/sha1.h>

#include <algorithm>
#include <vector>

#include "platform/text.h"

namespace platform {

namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kObjectId = 0x06;
constexpr uint8_t kVersionTag = 0xA0;  // [0] EXPLICIT, before the serial number
constexpr uint8_t kUtf8String = 0x0C;

// One DER element: its tag, its content, and the whole element (tag and length included).
struct Element {
  uint8_t tag = 0;
  std::string_view content;
  std::string_view whole;
};

// The tag and content length at the front of `in`, moving past them; one-byte tags (all that
// certificates' names and headers use), definite lengths of up to four bytes.
std::optional<std::pair<uint8_t, size_t>> readHeader(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  const auto byte = [&in](size_t i) { return static_cast<uint8_t>(in[i]); };
  const uint8_t tag = byte(0);
  if ((tag & 0x1F) == 0x1F) return std::nullopt;
  size_t length = byte(1);
  size_t header = 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | byte(2 + i);
    header += count;
  }
  in.remove_prefix(header);
  return std::pair{tag, length};
}

// The whole element at the front of `in`, moving past it; nullopt when `in` holds less of it.
std::optional<Element> readElement(std::string_view& in, uint8_t tag) {
  const std::string_view start = in;
  std::string_view rest = in;
  const auto header = readHeader(rest);
  if (!header || header->first != tag || header->second > rest.size()) return std::nullopt;
  const size_t headerSize = start.size() - rest.size();
  Element element{.tag = header->first,
                  .content = rest.substr(0, header->second),
                  .whole = start.substr(0, headerSize + header->second)};
  in = rest.substr(header->second);
  return element;
}

// Any element, whatever its tag.
std::optional<Element> readAny(std::string_view& in) {
  if (in.empty()) return std::nullopt;
  return readElement(in, static_cast<uint8_t>(in.front()));
}

void appendElement(std::string& out, uint8_t tag, std::string_view content) {
  out += static_cast<char>(tag);
  const size_t length = content.size();
  if (length < 0x80) {
    out += static_cast<char>(length);
  } else {
    int bytes = 0;
    for (size_t rest = length; rest > 0; rest >>= 8) ++bytes;
    out += static_cast<char>(0x80 | bytes);
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  out += content;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A string value as UTF-8, as OpenSSL converts it: UTF8String checked, the one-byte types
// (PrintableString, TeletexString, IA5String, VisibleString) read as Latin-1, BMPString and
// UniversalString as UCS-2 and UCS-4. nullopt for another type, or for bytes that do not convert.
std::optional<std::string> stringAsUtf8(uint8_t tag, std::string_view bytes) {
  std::string out;
  const auto byte = [&bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  auto appendCodePoint = [&out](char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    appendUtf8(out, c);
    return true;
  };
  switch (tag) {
    case kUtf8String:
      for (size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decodeUtf8(bytes, i);
        if (c.length == 0) return std::nullopt;
        i += c.length;
      }
      return std::string(bytes);
    case 0x13:  // PrintableString
    case 0x14:  // TeletexString
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
      for (size_t i = 0; i < bytes.size(); ++i) appendUtf8(out, byte(i));
      return out;
    case 0x1E:  // BMPString
      if (bytes.size() % 2 != 0) return std::nullopt;
      for (size_t i = 0; i < bytes.size(); i += 2) {
        if (!appendCodePoint(static_cast<char32_t>(byte(i) << 8 | byte(i + 1)))) return std::nullopt;
      }
      return out;
    case 0x1C:  // UniversalString
      if (bytes.size() % 4 != 0) return std::nullopt;
      for (size_t i = 0; i < bytes.size(); i += 4) {
        const char32_t c = static_cast<char32_t>(byte(i)) << 24 | byte(i + 1) << 16 |
                           byte(i + 2) << 8 | byte(i + 3);
        if (!appendCodePoint(c)) return std::nullopt;
      }
      return out;
    default:
      return std::nullopt;
  }
}

bool isStringType(uint8_t tag) {
  return tag == kUtf8String || tag == 0x13 || tag == 0x14 || tag == 0x16 || tag == 0x1A ||
         tag == 0x1E || tag == 0x1C;
}

// White space trimmed at both ends, inner runs made one space, ASCII letters lowered.
std::string canonicalText(std::string_view text) {
  const auto space = [](char c) { return isAsciiSpace(c); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (space(c)) {
      out += ' ';
      while (i < text.size() && space(text[i])) ++i;
      continue;
    }
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    ++i;
  }
  return out;
}

// One AttributeTypeAndValue in canonical form: its value, when a string, as a canonical
// UTF8String; any other value as it is.
std::optional<std::string> canonicalAttribute(std::string_view content) {
  const auto type = readElement(content, kObjectId);
  const auto value = readAny(content);
  if (!type || !value || !content.empty()) return std::nullopt;
  std::string inner(type->whole);
  if (isStringType(value->tag)) {
    const auto text = stringAsUtf8(value->tag, value->content);
    if (!text) return std::nullopt;
    appendElement(inner, kUtf8String, canonicalText(*text));
  } else {
    inner += value->whole;
  }
  std::string out;
  appendElement(out, kSequence, inner);
  return out;
}

}  // namespace

std::optional<CertificateNames> readCertificateNames(std::string_view der) {
  // The certificate's and its TBSCertificate's headers only: what follows the subject may be
  // missing.
  const auto certificate = readHeader(der);
  if (!certificate || certificate->first != kSequence) return std::nullopt;
  const auto tbs = readHeader(der);
  if (!tbs || tbs->first != kSequence) return std::nullopt;
  if (!der.empty() && static_cast<uint8_t>(der.front()) == kVersionTag &&
      !readElement(der, kVersionTag)) {
    return std::nullopt;
  }
  if (!readElement(der, kInteger) || !readElement(der, kSequence)) return std::nullopt;
  const auto issuer = readElement(der, kSequence);
  if (!issuer || !readElement(der, kSequence)) return std::nullopt;
  const auto subject = readElement(der, kSequence);
  if (!subject) return std::nullopt;
  return CertificateNames{.issuer = issuer->whole, .subject = subject->whole};
}

std::optional<std::string> canonicalName(std::string_view nameDer) {
  auto name = readElement(nameDer, kSequence);
  if (!name || !nameDer.empty()) return std::nullopt;
  std::string out;
  std::vector<std::string> attributes;
  for (std::string_view rdns = name->content; !rdns.empty();) {
    const auto rdn = readElement(rdns, kSet);
    if (!rdn) return std::nullopt;
    attributes.clear();
    for (std::string_view entries = rdn->content; !entries.empty();) {
      const auto entry = readElement(entries, kSequence);
      if (!entry) return std::nullopt;
      auto attribute = canonicalAttribute(entry->content);
      if (!attribute) return std::nullopt;
      attributes.push_back(std::move(*attribute));
    }
    if (attributes.empty()) continue;
    // A SET OF in DER: its members in the order of their encodings.
    std::sort(attributes.begin(), attributes.end());
    std::string members;
    for (const std::string& attribute : attributes) members += attribute;
    appendElement(out, kSet, members);
  }
  return out;
}

std::optional<uint32_t> nameHash(std::string_view nameDer) {
  const auto canonical = canonicalName(nameDer);
  if (!canonical) return std::nullopt;
  unsigned char digest[20];
  if (mbedtls_sha1(reinterpret_cast<const unsigned char*>(canonical->data()), canonical->size(),
                   digest) != 0) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(digest[0]) | static_cast<uint32_t>(digest[1]) << 8 |
         static_cast<uint32_t>(digest[2]) << 16 | static_cast<uint32_t>(digest[3]) << 24;
}

}  // namespace platform
