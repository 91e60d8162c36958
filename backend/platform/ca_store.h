// The certificate authorities that gateways' certificates are checked against, found at run time
// where the machine keeps them: a static executable runs on distributions it was not built on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The trusted certificates found, and where.
struct CaStore {
  std::string pem;              // the certificates as PEM text; empty when none was found
  size_t certificates = 0;      // certificate blocks in `pem`
  std::string origin;           // the file or folders they came from, or the variables naming them
  std::vector<std::string> looked;  // every place looked at, in order
};

// Where findCaStore looks. The defaults are the process's environment and the machine's root.
struct CaStoreSearch {
  // Looks up an environment variable: nullptr when it is not set.
  std::function<const char*(const char*)> env;
  // Put before every built-in path (a test's folder standing for "/"); paths named by the
  // environment are taken as they are.
  std::string root;
};

// The bundles that distributions keep, in the order in which they are tried: Debian, Ubuntu,
// Alpine, Arch and Gentoo; Fedora, RHEL and CentOS; RHEL 7 and later; openSUSE and SLES;
// openSUSE; Alpine and others.
inline constexpr std::string_view kCaBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/var/lib/ca-certificates/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
// Folders of hashed certificates, tried when no bundle holds any.
inline constexpr std::string_view kCaFolders[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// The store as clients built on OpenSSL find it: when SSL_CERT_FILE (a bundle) or SSL_CERT_DIR
// (folders separated by ":") is set, what they name and nothing else; otherwise the first
// readable bundle above that holds a certificate, else the first folder above that holds a
// hashed one (named as OpenSSL looks them up: eight hex digits, ".", a number). A store without
// certificates trusts nothing: every certificate is then refused.
CaStore findCaStore(const CaStoreSearch& search = {});

}  // namespace platform
