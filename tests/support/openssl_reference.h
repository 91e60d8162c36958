// Reference digests, signatures and Base64 made with OpenSSL, apart from the plug-in's own crypto.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// Lower-case hexadecimal MD5 of the bytes.
std::string md5Hex(std::string_view bytes);

// Standard Base64 with "=" padding, on one line.
std::string base64Encode(std::string_view bytes);

// SHA256withRSA signature, in Base64, of the data with the private key of a PEM fixture.
std::string rsaSign(std::string_view privateKeyFixture, std::string_view data);

// True when the Base64 text is a SHA256withRSA signature of the data by the public key of a
// PEM fixture; false for any other text, including text that is no Base64.
bool opensslVerifies(std::string_view publicKeyFixture, std::string_view data,
                     std::string_view signatureBase64);

// The name under which OpenSSL looks a PEM certificate up in a folder of hashed certificates:
// its subject's hash in eight lower-case hex digits and ".0", as c_rehash names it.
std::string subjectHashName(std::string_view pemCertificate);

}  // namespace testsupport
