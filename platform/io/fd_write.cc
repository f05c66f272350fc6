/*
 * Loops over write(2) until all bytes are taken or an error stops it, reporting a count and an
 * errno; the other functions turn that errno into an Error.
 */
#include "platform/io/fd_write.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::io {

WriteOutcome WriteFully(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes taken earlier stay counted: a failure after 10 of 25 gives written = 10.
      return {done, errno};
    }
    done += static_cast<std::size_t>(n);
  }
  return {done, 0};
}

Error WriteAll(int fd, std::string_view text) {
  const WriteOutcome o = WriteFully(fd, text.data(), text.size());
  if (o.errnum != 0) return Errorf("write fd {}: {}", fd, SystemErrorText(o.errnum));
  return {};
}

Error WriteStdout(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }

Result<std::int64_t> FdWriter::Write(std::span<const std::uint8_t> src) {
  const WriteOutcome o = WriteFully(fd_, src.data(), src.size());
  const auto written = static_cast<std::int64_t>(o.written);
  // The count goes back beside the error, so callers can see partial progress.
  if (o.errnum != 0) return {written, Errorf("write {}: {}", name_, SystemErrorText(o.errnum))};
  return {written, {}};
}

}  // namespace platform::io
