#pragma once

// A limit on the size of the files the test process writes, for tests of a
// writer whose disk fills up midway.

#include <signal.h>
#include <sys/resource.h>

namespace platform::io::testkit {

// While it lives, the process may write files of at most limit bytes; a
// write beyond fails with EFBIG in place of the signal. It changes the
// whole process, so a test that holds one runs no other writer meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    savedSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, savedSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t savedSignal_ = SIG_DFL;
};

}  // namespace platform::io::testkit
