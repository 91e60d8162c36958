// Finds the trusted certificate authorities where the machine's distribution keeps them.
#include "platform/ca_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/text.h"

namespace platform {

namespace {

constexpr std::string_view kCertificateBegin = "-----BEGIN CERTIFICATE-----";
// Far above any real bundle (a few hundred KiB): a larger file is not a certificate store.
constexpr off_t kMaxStoreFileBytes = off_t{16} << 20;

size_t countCertificates(std::string_view pem) {
  size_t count = 0;
  for (size_t at = pem.find(kCertificateBegin); at != std::string_view::npos;
       at = pem.find(kCertificateBegin, at + kCertificateBegin.size())) {
    ++count;
  }
  return count;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Appends the content of a regular file (symbolic links followed) to `out`, followed by a line
// feed so that the next file's first line stays a line of its own; false when it cannot be read.
bool appendFile(const std::string& path, std::string& out) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > kMaxStoreFileBytes) {
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  const size_t start = out.size();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    out.append(buffer, n);
    if (out.size() - start > static_cast<size_t>(kMaxStoreFileBytes)) break;
  }
  if (std::ferror(file.get())) {
    out.resize(start);
    return false;
  }
  out += '\n';
  return true;
}

// The names under which OpenSSL looks certificates up in a folder: the subject's hash in eight
// lower-case hex digits, ".", and a number ("5ad8a5d6.0"). Other files (bundles, the same
// certificates under their own names) are not read, so nothing is trusted twice.
bool isHashedName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  auto hex = [](char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f'); };
  return std::all_of(name.begin(), name.begin() + 8, hex) &&
         std::all_of(name.begin() + 9, name.end(), isAsciiDigit);
}

// Appends the hashed certificates of a folder, in name order so that the store is the same at
// every run; returns how many certificates they hold.
size_t appendHashedFolder(const std::string& folder, std::string& out) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return 0;
  std::vector<std::string> names;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    std::string name = entries->path().filename().string();
    if (isHashedName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  const size_t start = out.size();
  for (const std::string& name : names) appendFile(folder + "/" + name, out);
  return countCertificates(std::string_view(out).substr(start));
}

// Splits "a:b::c" into its non-empty pieces.
std::vector<std::string> splitFolders(std::string_view list) {
  std::vector<std::string> folders;
  while (!list.empty()) {
    const size_t colon = list.find(':');
    std::string_view piece = list.substr(0, colon);
    if (!piece.empty()) folders.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return folders;
}

// What SSL_CERT_FILE and SSL_CERT_DIR name, when either is set.
void readNamedStore(const char* file, const char* folders, CaStore& store) {
  std::vector<std::string> origin;
  if (file != nullptr && *file != '\0') {
    store.looked.emplace_back(file);
    origin.push_back(std::string("SSL_CERT_FILE=") + file);
    appendFile(file, store.pem);
  }
  if (folders != nullptr && *folders != '\0') {
    for (const std::string& folder : splitFolders(folders)) {
      store.looked.push_back(folder);
      appendHashedFolder(folder, store.pem);
    }
    origin.push_back(std::string("SSL_CERT_DIR=") + folders);
  }
  store.certificates = countCertificates(store.pem);
  if (store.certificates == 0) {
    store.pem.clear();
    return;
  }
  for (const std::string& part : origin) {
    store.origin += store.origin.empty() ? part : " " + part;
  }
}

}  // namespace

CaStore findCaStore(const CaStoreSearch& search) {
  auto env = [&search](const char* name) -> const char* {
    return search.env ? search.env(name) : std::getenv(name);
  };
  CaStore store;
  const char* file = env("SSL_CERT_FILE");
  const char* folders = env("SSL_CERT_DIR");
  if ((file != nullptr && *file != '\0') || (folders != nullptr && *folders != '\0')) {
    readNamedStore(file, folders, store);
    return store;
  }
  for (std::string_view bundle : kCaBundles) {
    std::string path = search.root + std::string(bundle);
    store.looked.push_back(path);
    std::string pem;
    if (!appendFile(path, pem)) continue;
    if (size_t count = countCertificates(pem); count > 0) {
      store.pem = std::move(pem);
      store.certificates = count;
      store.origin = std::move(path);
      return store;
    }
  }
  for (std::string_view folder : kCaFolders) {
    std::string path = search.root + std::string(folder);
    store.looked.push_back(path);
    std::string pem;
    if (size_t count = appendHashedFolder(path, pem); count > 0) {
      store.pem = std::move(pem);
      store.certificates = count;
      store.origin = std::move(path);
      return store;
    }
  }
  return store;
}

}  // namespace platform
