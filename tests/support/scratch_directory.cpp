// A test's own temporary folder.
#include "support/scratch_directory.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace testsupport {

// Creates a uniquely named folder, lets tests fill it with files and subfolders, and deletes the
// whole tree on destruction.
ScratchDirectory::ScratchDirectory(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name. On failure path_
  // stays empty, which the destructor checks.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code overload reports failures without throwing, as a destructor must not.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::write(std::string_view relative, std::string_view content) const {
  const std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the content is flushed before the
  // path is returned.
  std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return file.string();
}

std::string ScratchDirectory::writeSparse(std::string_view relative, uintmax_t size) const {
  const std::string file = write(relative, "");
  std::filesystem::resize_file(file, size);
  return file;
}

std::string ScratchDirectory::makeFolder(std::string_view relative) const {
  const std::filesystem::path folder = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(folder);
  return folder.string();
}

}  // namespace testsupport
