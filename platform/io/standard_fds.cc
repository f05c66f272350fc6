#include "platform/io/standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::io {

Error OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is taken, which is fd: those below it are open.
    const int got = ::open("/dev/null", O_RDWR);
    if (got < 0) return Errorf("open /dev/null on fd {}: {}", fd, SystemErrorText(errno));
    if (got != fd) {
      ::close(got);
      return Errorf("open /dev/null on fd {}: got fd {}", fd, got);
    }
  }
  return {};
}

}  // namespace platform::io
