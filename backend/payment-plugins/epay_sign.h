// The canonical parameter text that both gateway protocols sign, and its MD5 and RSA signatures.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "crypto.h"
#include "notification_body.h"
#include "payment-sdk/types.h"

namespace plugins {

// Gateway parameters (and decoded gateway answers): name to text, names in byte order. Looked
// up by string_view without a copy of the name.
using EpayParams = std::map<std::string, std::string, std::less<>>;

std::string epayCanonical(const EpayParams& params);
std::string epayMD5Hex(std::string_view text);
std::string epayMD5Sign(const EpayParams& params, std::string_view key);
// The same over a notification's values, each name once: its canonical text is handed over in
// pieces, each number written out only while it is handed over.
void epayCanonicalPieces(const NotificationValues& values,
                         const std::function<void(std::string_view)>& piece);
std::string epayMD5Sign(const NotificationValues& values, std::string_view key);
// SHA256withRSA over the canonical text, with a parsed key or with key text parsed first.
sdk::Outcome<std::string> epayRSASign(const EpayParams& params, const RsaPrivateKey& privateKey);
sdk::Outcome<std::string> epayRSASign(const EpayParams& params, std::string_view privateKeyText);

}  // namespace plugins
