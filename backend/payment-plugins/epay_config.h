// EpayConfig: a merchant's Epay configuration read once, checked and with its keys parsed.
#pragma once

#include <string>
#include <string_view>

#include "crypto.h"
#include "payment-sdk/types.h"

namespace plugins {

// The protocol a merchant's gateway speaks: V1 ("version" 0, MD5 signatures) or V2 ("version" 1,
// RSA signatures both ways).
enum class EpayProtocol { V1, V2 };

// What every operation needs of the configuration, read and checked once per request. The texts
// are views into the Config it was read from, which outlives the operation; the settings of
// order creation alone (payType, device, checkoutMode) are read where it uses them.
struct EpayConfig {
  EpayProtocol protocol = EpayProtocol::V1;
  std::string_view pid;      // trimmed
  std::string_view gateway;  // the base URL as the merchant wrote it, without trailing slashes
  // V1: the merchant key exactly as stored, white space included, for MD5 signatures (what the
  // gateway signs with); and trimmed, as the order query sends it in its `key` field.
  std::string_view key;
  std::string_view queryKey;
  // V2: the parsed keys, each parsed once.
  RsaPrivateKeyPtr privateKey;
  RsaPublicKeyPtr platformPublicKey;
};

// Reads and checks the configuration in the order ValidateConfig reports: pid, version, the
// version's key material, then the gateway.
sdk::Outcome<EpayConfig> readEpayConfig(const sdk::Config& config);

// The single settings, trimmed, with their defaults.
std::string epayVersion(const sdk::Config& config);
sdk::Outcome<std::string> epayGateway(const sdk::Config& config);
std::string epayPayType(const sdk::Config& config);
std::string epayDevice(const sdk::Config& config);
std::string epayCheckoutMode(const sdk::Config& config);

}  // namespace plugins
