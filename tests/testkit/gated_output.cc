#include "tests/testkit/gated_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/error.h"

namespace tests::testkit {

GatedOutput::GatedOutput(const std::filesystem::path& path, std::size_t room) : path_(path) {
  if (::mkfifo(path.c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo: " << platform::SystemErrorText(errno);
    return;
  }
  // The reader first, so that opening for writing does not wait.
  reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (reader_ < 0 || writer_ < 0) {
    ADD_FAILURE() << "open " << path << ": " << platform::SystemErrorText(errno);
    return;
  }
  // The least the kernel allows: one page.
  const int capacity = ::fcntl(writer_, F_SETPIPE_SZ, 1);
  if (capacity < 0 || static_cast<std::size_t>(capacity) < room) {
    ADD_FAILURE() << "a FIFO of " << capacity << " bytes, " << room << " needed";
    return;
  }
  const std::string filler(static_cast<std::size_t>(capacity) - room, '.');
  if (::write(writer_, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
    ADD_FAILURE() << "filling the FIFO: " << platform::SystemErrorText(errno);
    return;
  }
  filler_ = filler.size();
}

GatedOutput::~GatedOutput() {
  for (int fd : {reader_, writer_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::size_t GatedOutput::Written() const {
  int n = 0;
  if (::ioctl(reader_, FIONREAD, &n) != 0) return 0;
  return static_cast<std::size_t>(n) - filler_;
}

std::string GatedOutput::Drain(std::chrono::seconds limit) {
  ::close(std::exchange(writer_, -1));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(reader_, buf, sizeof buf);
    if (r > 0) {
      got.append(buf, static_cast<std::size_t>(r));
    } else if (r == 0) {
      break;
    } else if (errno != EAGAIN && errno != EINTR) {
      ADD_FAILURE() << "read " << path_ << ": " << platform::SystemErrorText(errno);
      break;
    } else if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the output did not end within " << limit.count() << " s";
      break;
    } else {
      pollfd p{reader_, POLLIN, 0};
      ::poll(&p, 1, 100);
    }
  }
  return got.substr(std::min(filler_, got.size()));
}

}  // namespace tests::testkit
