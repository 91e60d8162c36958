// The provider package's names for the contract's predefined errors: the very same values.
#pragma once

#include "payment-sdk/types.h"

namespace plugins {

inline const sdk::Error& ErrOrderNotFound() { return sdk::ErrOrderNotFound(); }
inline const sdk::Error& ErrOrderNotPaid() { return sdk::ErrOrderNotPaid(); }
inline const sdk::Error& ErrTradeBillNotFound() { return sdk::ErrTradeBillNotFound(); }

}  // namespace plugins
