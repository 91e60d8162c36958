// Readers of gateway fields: yuan amounts, gateway times and alternative field names.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "payment-sdk/types.h"

namespace plugins {

// Decimal yuan text (at most two fraction digits, no sign) to fen. Errors: "invalid amount",
// "invalid amount precision". Integer arithmetic only; 0 is a success.
sdk::Outcome<int64_t> parseYuanToFen(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" in the host's local zone, or RFC 3339 with its own offset; either
// with an optional fraction of a second. The zero instant for anything else.
platform::Instant parseEpayTime(std::string_view text);

// The first value that is not blank, trimmed; empty text when there is none.
std::string firstNonEmpty(std::initializer_list<std::string_view> values);

}  // namespace plugins
