// Readers of gateway fields (amounts, times, alternatives) and of notification bodies.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// Parameter name to its values, as read from a notification body.
using NotificationValues = std::map<std::string, std::vector<std::string>>;

// Reads a notification body as a URL-encoded form or as one JSON object. On a form error the
// values read so far come back beside it, in `values`.
sdk::Status parseNotificationValues(std::string_view body, NotificationValues& values);

}  // namespace plugins
