// The certificate authorities that gateways' certificates are checked against, found at run time
// where the machine keeps them: a static executable runs on distributions it was not built on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The most a store may hold, in bytes, whether one bundle or the hashed files of folders: what
// the TLS library takes as one block of certificates (libcurl's CURL_MAX_INPUT_LENGTH, the
// limit of CURLOPT_CAINFO_BLOB). Real bundles hold a few hundred KiB.
inline constexpr size_t kMaxCaStoreBytes = 8'000'000;

// The trusted certificates found, and where.
struct CaStore {
  std::string pem;              // the certificates as PEM text; empty when none was found
  size_t certificates = 0;      // certificate blocks in `pem`
  std::string origin;           // the file or folders they came from, or the variables naming them
  std::vector<std::string> looked;  // every place looked at, in order
  // Why the store at `origin` cannot be used (it holds more than kMaxCaStoreBytes); empty when
  // it can, or when none was found. Such a store trusts nothing: `pem` is empty.
  std::string problem;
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

// Where the store is, found as findCaStore finds it but with its hashed files listed, not read:
// what looking a CA up needs (trust_lookup.h).
struct CaLocation {
  std::string bundle;  // the text of the bundle in the store, if any
  // The store's folders of hashed certificates, each with its hashed names in name order (regular
  // files only, symbolic links followed).
  struct Folder {
    std::string path;
    std::vector<std::string> names;
  };
  std::vector<Folder> folders;
  std::string origin;               // as in CaStore, before the certificates are counted
  std::vector<std::string> looked;  // as in CaStore
  std::string problem;              // as in CaStore: when set, the store trusts nothing
  size_t filesOpened = 0;           // files opened (or tried) to find it
};

// Finds the store that findCaStore would, reading bundles but not the hashed files of a folder:
// their sizes count against the bound, and of the distribution's folders only as many files are
// opened as it takes to find a certificate in one.
CaLocation locateCaStore(const CaStoreSearch& search = {});

// Appends the content of a regular file to `out`, as the store reads every file; false when it
// is not one, cannot be read or would take `out` past kMaxCaStoreBytes (`out` is then as before).
bool appendCaFile(const std::string& path, std::string& out);

// The store as clients built on OpenSSL find it: when SSL_CERT_FILE (a bundle) or SSL_CERT_DIR
// (folders separated by ":") is set, what they name and nothing else; otherwise the first
// readable bundle above that holds a certificate, else the first folder above that holds a
// hashed one (named as OpenSSL looks them up: eight hex digits, ".", a number). A store without
// certificates trusts nothing: every certificate is then refused. So does a store larger than
// kMaxCaStoreBytes, with `problem` set: reading stops at the bound (a file whose size is past it
// is not read), and the search goes no further. Files are opened without blocking and must be
// regular files as opened (a FIFO, a device or a folder counts as unreadable).
CaStore findCaStore(const CaStoreSearch& search = {});

}  // namespace platform
