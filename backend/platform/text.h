// Text helpers shared by every layer: Unicode-aware trimming and blankness.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Removes leading and trailing white space as Unicode defines it (White_Space property:
// ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Merchants paste values padded with ideographic or no-break spaces.
std::string_view trim(std::string_view text);

// True when the text is empty after trim().
bool isBlank(std::string_view text);

// True when the byte is one of the ASCII white-space bytes (space, \t, \n, \v, \f, \r).
bool isAsciiSpace(char c);

// The text in double quotes with backslash escapes: \" and \\; \a \b \f \n \r \t \v; other
// non-printable ASCII, DEL and bytes of invalid UTF-8 as \xNN; non-printable Unicode characters
// (controls, format characters, separators other than the ASCII space, private use) as
// \uNNNN or \UNNNNNNNN; printable text, Chinese included, as it is.
std::string quoteText(std::string_view text);

}  // namespace platform
