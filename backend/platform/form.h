// application/x-www-form-urlencoded components: encoding and decoding.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform {

// Appends the text encoded as a form component: unreserved ASCII (letters, digits, "-", "_",
// ".", "~") as it is, the space as "+", every other byte as %XX in upper case.
void appendFormComponent(std::string& out, std::string_view text);

// name=value pairs joined by "&", each side encoded, in the order of the container (a
// std::map's: names in byte order).
template <class Pairs>
std::string encodeForm(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    appendFormComponent(out, name);
    out += '=';
    appendFormComponent(out, value);
  }
  return out;
}

// Decodes one form component ("+" a space, %XX a byte), with room for `room` more bytes after
// it. A bad escape fails with the "%" and at most the two bytes after it.
std::expected<std::string, std::string_view> decodeFormComponent(std::string_view text,
                                                                 size_t room = 0);

}  // namespace platform
