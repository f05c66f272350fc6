#pragma once

// A fresh directory of a test's own under the system's temporary folder,
// removed with everything in it when the object goes. Removal first gives the
// owner back every permission on the directory itself, so a test that made
// it read-only or unsearchable still leaves nothing behind.

#include <filesystem>
#include <string>

namespace platform::testkit {

class ScratchDir {
 public:
  // Makes <temporary folder>/<prefix>.XXXXXX. A failure fails the current
  // test and leaves path() empty.
  explicit ScratchDir(const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::testkit
