// ScratchDirectory: a folder of a test's own under the temporary directory, removed with
// everything in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

class ScratchDirectory {
 public:
  // `prefix` starts the folder's name, to tell it apart when a test fails.
  explicit ScratchDirectory(std::string_view prefix = "payment-test");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  // Writes `content` to the file at `relative` below the folder, making the folders on the way;
  // returns its full path.
  std::string write(std::string_view relative, std::string_view content) const;
  // Makes the file at `relative` `size` bytes long and sparse: it holds nothing, uses no disk
  // block, and reading it still costs time. Returns its full path.
  std::string writeSparse(std::string_view relative, uintmax_t size) const;
  // Makes the folder at `relative` below this one (and those on the way); returns its full path.
  std::string makeFolder(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace testsupport
