// Expected: what the platform layer's functions return, a value or why there is none.
#pragma once

#include <expected>
#include <string>

namespace platform {

// A value, or the reason it could not be had, in words: an error the caller passes on inside its
// own (sdk::Error, a report line) or answers with. One type for every function of the layer.
template <class T = void>
using Expected = std::expected<T, std::string>;

}  // namespace platform
