// The title, amount and checkout-URL rules of Epay order creation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plugins {

std::string epayTitle(std::string_view description, std::string_view merchantOrderNo);
std::string formatEpayAmount(int64_t amountFen);
bool isEpayURL(std::string_view text);

}  // namespace plugins
