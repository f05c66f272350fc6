#include "platform/io/fd_write.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::io {

Error WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("write fd {}: {}", fd, SystemErrorText(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error WriteStdout(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }

}  // namespace platform::io
