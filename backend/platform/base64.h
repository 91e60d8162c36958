// Strict standard Base64 (RFC 4648 alphabet, "=" padding required).
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.h"

namespace platform {

// Standard alphabet with "=" padding.
std::string encodeBase64(std::string_view bytes);

// Decodes standard Base64 with padding required. Carriage returns and line feeds anywhere are
// skipped; the unused low bits of the last character are not examined; any other character
// outside the alphabet, missing padding, or anything after the padding fails with a text that
// names the fault and its position.
Expected<std::string> decodeBase64(std::string_view text);

}  // namespace platform
