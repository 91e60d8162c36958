// Finds the trusted certificate authorities where the machine's distribution keeps them.
#include "platform/ca_store.h"

#ifdef _WIN32
#include <cstdio>
#include <memory>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/text.h"

namespace platform {

namespace {

constexpr std::string_view kCertificateBegin = "-----BEGIN CERTIFICATE-----";

size_t countCertificates(std::string_view pem) {
  size_t count = 0;
  for (size_t at = pem.find(kCertificateBegin); at != std::string_view::npos;
       at = pem.find(kCertificateBegin, at + kCertificateBegin.size())) {
    ++count;
  }
  return count;
}

// What reading one file into the store came to.
enum class FileRead {
  Added,       // its content (perhaps none) is in the store
  Unreadable,  // missing, not a regular file, or a read failed: the store is as before
  OverBound,   // the store would grow past kMaxCaStoreBytes: the store is as before
};

// Appends the content of a regular file (symbolic links followed) to `out`, with a line feed
// before it when `out` does not end with one, so that the file's first line stays a line of its
// own; as long as `out` stays within kMaxCaStoreBytes. A file whose size already says that it
// would not fit is not read at all (a sparse file of any size costs nothing).
FileRead appendFile(const std::string& path, std::string& out) {
  const size_t start = out.size();
  const bool separate = !out.empty() && out.back() != '\n';
  // What the file may add: the bound less the store so far and the line feed before it.
  const size_t room = kMaxCaStoreBytes - std::min(kMaxCaStoreBytes, start + (separate ? 1 : 0));
#ifdef _WIN32
  // Windows builds trust the Windows store and never look for this one; this only compiles.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return FileRead::Unreadable;
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return FileRead::Unreadable;
  auto readSome = [&file](char* buffer, size_t size) -> long {
    const size_t n = std::fread(buffer, 1, size, file.get());
    return n == 0 && std::ferror(file.get()) ? -1 : static_cast<long>(n);
  };
#else
  // Opened without waiting (a FIFO put in the file's place has no writer to wait for) and
  // checked on the descriptor itself, so that what is read is what was checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FileRead::Unreadable;
  struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
  } descriptor{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return FileRead::Unreadable;
  if (status.st_size > 0 && static_cast<unsigned long long>(status.st_size) > room) {
    return FileRead::OverBound;
  }
  auto readSome = [fd](char* buffer, size_t size) -> long {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
  };
#endif
  if (separate) out += '\n';
  // The size can change between the check and the read: the bound holds for what is read.
  size_t added = 0;
  char buffer[65536];
  for (;;) {
    const long n = readSome(buffer, sizeof buffer);
    if (n < 0) {
      out.resize(start);
      return FileRead::Unreadable;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > room - added) {
      out.resize(start);
      return FileRead::OverBound;
    }
    out.append(buffer, static_cast<size_t>(n));
    added += static_cast<size_t>(n);
  }
  if (added == 0) out.resize(start);  // nothing to keep apart from the next file
  return FileRead::Added;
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
// every run; stops at the first file that would take the store past its bound, and says so.
FileRead appendHashedFolder(const std::string& folder, std::string& out) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return FileRead::Unreadable;
  std::vector<std::string> names;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    std::string name = entries->path().filename().string();
    if (isHashedName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (appendFile(folder + "/" + name, out) == FileRead::OverBound) return FileRead::OverBound;
  }
  return FileRead::Added;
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

// A store found too large to be used: it trusts nothing, and says why.
void refuseOverBound(CaStore& store, std::string origin) {
  store.pem.clear();
  store.certificates = 0;
  store.origin = std::move(origin);
  store.problem = "more than " + std::to_string(kMaxCaStoreBytes) +
                  " bytes, the most the TLS library takes: nothing is trusted";
}

// What SSL_CERT_FILE and SSL_CERT_DIR name, when either is set.
void readNamedStore(const char* file, const char* folders, CaStore& store) {
  std::vector<std::string> origin;
  bool overBound = false;
  if (file != nullptr && *file != '\0') {
    store.looked.emplace_back(file);
    origin.push_back(std::string("SSL_CERT_FILE=") + file);
    overBound = appendFile(file, store.pem) == FileRead::OverBound;
  }
  if (folders != nullptr && *folders != '\0') {
    for (const std::string& folder : splitFolders(folders)) {
      if (overBound) break;
      store.looked.push_back(folder);
      overBound = appendHashedFolder(folder, store.pem) == FileRead::OverBound;
    }
    origin.push_back(std::string("SSL_CERT_DIR=") + folders);
  }
  std::string named;
  for (const std::string& part : origin) named += named.empty() ? part : " " + part;
  if (overBound) {
    refuseOverBound(store, std::move(named));
    return;
  }
  store.certificates = countCertificates(store.pem);
  if (store.certificates == 0) {
    store.pem.clear();
    return;
  }
  store.origin = std::move(named);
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
    const FileRead read = appendFile(path, pem);
    if (read == FileRead::OverBound) {
      refuseOverBound(store, std::move(path));
      return store;
    }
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
    if (appendHashedFolder(path, pem) == FileRead::OverBound) {
      refuseOverBound(store, std::move(path));
      return store;
    }
    if (size_t count = countCertificates(pem); count > 0) {
      store.pem = std::move(pem);
      store.certificates = count;
      store.origin = std::move(path);
      return store;
    }
  }
  return store;
}

}  // namespace platform
