// Reading an Epay order query's answer into the order's state.
#pragma once

#include <string_view>

#include "epay_transport.h"
#include "payment-sdk/types.h"

namespace plugins {

sdk::Outcome<sdk::Result> epayResult(const EpayResponse& response, std::string_view orderNo);

}  // namespace plugins
