/*
 * Makes a uniquely named folder with mkdtemp and deletes it on destruction; an empty path_ means
 * there is nothing to delete.
 */
#include "platform/testkit/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "platform/error.h"

namespace platform::testkit {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so pattern must be writable and afterwards holds the
  // real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "making a scratch folder " << pattern << ": " << SystemErrorText(errno);
    return;
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace platform::testkit
