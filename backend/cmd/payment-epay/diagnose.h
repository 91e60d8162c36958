// payment-epay --diagnose: why the gateway of an envelope's configuration can or cannot be reached.
#pragma once

#include <string_view>

#include "platform/io.h"

namespace cmd {

// Reads an envelope as the host sends it and checks, one step at a time, what an exchange with
// the gateway of its `config` needs: the configuration, the proxy, the CA store, the gateway's
// name, the TCP connection, TLS and one HTTP request to the gateway's base URL. Writes a plain
// report to `output`; true when every step passed. Of the configuration, only the gateway URL is
// used or shown: no merchant key, private key or other value is sent anywhere or printed.
// `envelopeRead`, when given, is called once reading has ended (the process entry stops its
// input deadline there).
bool runDiagnosis(platform::ByteReader& input, platform::ByteWriter& output,
                  void (*envelopeRead)() = nullptr);

// The report when no whole envelope arrives in time, composed in advance for the input deadline.
inline constexpr std::string_view kLateEnvelopeReport =
    "FAIL  envelope: not a readable request envelope: none arrived within the input deadline\n"
    "the exchange fails at: envelope\n";

}  // namespace cmd
