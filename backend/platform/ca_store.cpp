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
#include <optional>

#include "platform/text.h"

namespace platform {

namespace {

constexpr std::string_view kCertificateBegin = "-----BEGIN CERTIFICATE-----";

size_t countCertificates(std::string_view pem) {
  size_t count = 0;
  for (size_t at = findText(pem, kCertificateBegin); at != std::string_view::npos;
       at = findText(pem, kCertificateBegin, at + kCertificateBegin.size())) {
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
  out.reserve(start + 1 + static_cast<size_t>(status.st_size));  // no copy as it grows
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

// The hashed names of a folder that are regular files (symbolic links followed), in name order
// so that the store is the same at every run, with their sizes added to `bytes`; nullopt when
// the folder cannot be read. No file is opened.
std::optional<std::vector<std::string>> listHashedFolder(const std::string& folder,
                                                         uintmax_t& bytes) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    std::string name = entries->path().filename().string();
    if (isHashedName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::erase_if(names, [&](const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    std::error_code statError;
    if (!std::filesystem::is_regular_file(path, statError)) return true;
    const uintmax_t size = std::filesystem::file_size(path, statError);
    if (!statError) bytes += size;
    return false;
  });
  return names;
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

std::string overBoundProblem() {
  return "more than " + std::to_string(kMaxCaStoreBytes) +
         " bytes, the most the TLS library takes: nothing is trusted";
}

// A store found too large to be used: it trusts nothing, and says why.
void refuseOverBound(CaLocation& location, std::string origin) {
  location.bundle.clear();
  location.folders.clear();
  location.origin = std::move(origin);
  location.problem = overBoundProblem();
}

// What SSL_CERT_FILE and SSL_CERT_DIR name, when either is set.
void locateNamedStore(const char* file, const char* folders, CaLocation& location) {
  std::vector<std::string> origin;
  bool overBound = false;
  uintmax_t bytes = 0;
  if (file != nullptr && *file != '\0') {
    location.looked.emplace_back(file);
    origin.push_back(std::string("SSL_CERT_FILE=") + file);
    ++location.filesOpened;
    overBound = appendFile(file, location.bundle) == FileRead::OverBound;
    bytes = location.bundle.size();
  }
  if (folders != nullptr && *folders != '\0') {
    for (const std::string& folder : splitFolders(folders)) {
      if (overBound) break;
      location.looked.push_back(folder);
      auto names = listHashedFolder(folder, bytes);
      overBound = bytes > kMaxCaStoreBytes;
      if (names && !names->empty()) location.folders.push_back({folder, std::move(*names)});
    }
    origin.push_back(std::string("SSL_CERT_DIR=") + folders);
  }
  std::string named;
  for (const std::string& part : origin) named += named.empty() ? part : " " + part;
  if (overBound) {
    refuseOverBound(location, std::move(named));
    return;
  }
  if (countCertificates(location.bundle) == 0) location.bundle.clear();
  if (!location.bundle.empty() || !location.folders.empty()) location.origin = std::move(named);
}

// Whether any hashed file of the folder holds a certificate, opening them in order until one
// does.
bool holdsCertificate(const CaLocation::Folder& folder, size_t& opened) {
  for (const std::string& name : folder.names) {
    std::string pem;
    ++opened;
    if (appendFile(folder.path + "/" + name, pem) == FileRead::Added && countCertificates(pem) > 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool appendCaFile(const std::string& path, std::string& out) {
  return appendFile(path, out) == FileRead::Added;
}

CaLocation locateCaStore(const CaStoreSearch& search) {
  auto env = [&search](const char* name) -> const char* {
    return search.env ? search.env(name) : std::getenv(name);
  };
  CaLocation location;
  const char* file = env("SSL_CERT_FILE");
  const char* folders = env("SSL_CERT_DIR");
  if ((file != nullptr && *file != '\0') || (folders != nullptr && *folders != '\0')) {
    locateNamedStore(file, folders, location);
    return location;
  }
  for (std::string_view bundle : kCaBundles) {
    std::string path = search.root + std::string(bundle);
    location.looked.push_back(path);
    std::string pem;
    ++location.filesOpened;
    const FileRead read = appendFile(path, pem);
    if (read == FileRead::OverBound) {
      refuseOverBound(location, std::move(path));
      return location;
    }
    if (countCertificates(pem) > 0) {
      location.bundle = std::move(pem);
      location.origin = std::move(path);
      return location;
    }
  }
  for (std::string_view folder : kCaFolders) {
    std::string path = search.root + std::string(folder);
    location.looked.push_back(path);
    uintmax_t bytes = 0;
    auto names = listHashedFolder(path, bytes);
    if (bytes > kMaxCaStoreBytes) {
      refuseOverBound(location, std::move(path));
      return location;
    }
    if (!names) continue;
    CaLocation::Folder found{path, std::move(*names)};
    if (holdsCertificate(found, location.filesOpened)) {
      location.folders.push_back(std::move(found));
      location.origin = std::move(path);
      return location;
    }
  }
  return location;
}

CaStore findCaStore(const CaStoreSearch& search) {
  CaLocation location = locateCaStore(search);
  CaStore store{.pem = std::move(location.bundle),
                .origin = std::move(location.origin),
                .looked = std::move(location.looked),
                .problem = std::move(location.problem)};
  for (const CaLocation::Folder& folder : location.folders) {
    for (const std::string& name : folder.names) {
      // A file grown since it was listed can still take the store past its bound.
      if (appendFile(folder.path + "/" + name, store.pem) == FileRead::OverBound) {
        store.pem.clear();
        store.problem = overBoundProblem();
        return store;
      }
    }
  }
  store.certificates = countCertificates(store.pem);
  if (store.certificates == 0) {
    store.pem.clear();
    if (store.problem.empty()) store.origin.clear();
  }
  return store;
}

}  // namespace platform
