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

// Everything an operation uses of the merchant's settings, read and checked once per request.
// The views point into the settings it was read from, which outlive the operation. Throughout,
// `settings` names the raw sdk::Config and `config` this record.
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
  // Order creation's settings, with their defaults (epayPayType, epayDevice, epayCheckoutMode).
  std::string payType;
  std::string device;
  std::string checkoutMode;  // "qr_code" or "redirect"
};

// Reads and checks the configuration in the order ValidateConfig reports: pid, version, the
// version's key material, then the gateway.
sdk::Outcome<EpayConfig> readEpayConfig(const sdk::Config& settings);

// The single settings, trimmed, with their defaults.
std::string epayVersion(const sdk::Config& settings);
sdk::Outcome<std::string> epayGateway(const sdk::Config& settings);
std::string epayPayType(const sdk::Config& settings);
std::string epayDevice(const sdk::Config& settings);
std::string epayCheckoutMode(const sdk::Config& settings);

}  // namespace plugins
