#include "platform/io/standard_fds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace platform::io {
namespace {

// Whether fd is /dev/null, open for reading and writing.
bool isDevNullReadWrite(int fd) {
  struct stat got = {};
  struct stat null = {};
  if (::fstat(fd, &got) != 0 || ::stat("/dev/null", &null) != 0) return false;
  return S_ISCHR(got.st_mode) && got.st_rdev == null.st_rdev &&
         (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

// In a child process: closes the descriptors of `closed`, keeps the others
// on a pipe of its own, runs OpenStandardDescriptors and exits 0 when every
// closed one became /dev/null, the others were left alone and the next file
// opened lands above 2. Another status tells which check failed; standard
// error may be gone, so the status is the only report.
[[noreturn]] void CheckInChild(const std::set<int>& closed) {
  int fds[2];
  if (::pipe(fds) != 0) std::_Exit(10);
  for (int fd = 0; fd <= 2; ++fd) {
    if (closed.count(fd) ? ::close(fd) != 0 && errno != EBADF : ::dup2(fds[1], fd) != fd) {
      std::_Exit(11);
    }
  }
  if (OpenStandardDescriptors()) std::_Exit(12);
  struct stat pipe = {};
  if (::fstat(fds[1], &pipe) != 0) std::_Exit(13);
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat got = {};
    if (::fstat(fd, &got) != 0) std::_Exit(20 + fd);
    const bool kept = got.st_ino == pipe.st_ino && got.st_dev == pipe.st_dev;
    if (closed.count(fd) ? !isDevNullReadWrite(fd) : !kept) std::_Exit(30 + fd);
  }
  const int next = ::open("/dev/null", O_RDONLY);
  std::_Exit(next > 2 ? 0 : 40);
}

class OpenStandardDescriptorsTest : public ::testing::TestWithParam<std::set<int>> {};

TEST_P(OpenStandardDescriptorsTest, FillsTheClosedOnesWithDevNull) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckInChild(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Closed, OpenStandardDescriptorsTest,
                         ::testing::Values(std::set<int>{}, std::set<int>{0}, std::set<int>{1},
                                           std::set<int>{2}, std::set<int>{0, 2},
                                           std::set<int>{1, 2}, std::set<int>{0, 1, 2}),
                         [](const auto& info) {
                           std::string name = "None";
                           if (!info.param.empty()) name = "Fd";
                           for (int fd : info.param) name += std::to_string(fd);
                           return name;
                         });

}  // namespace
}  // namespace platform::io
