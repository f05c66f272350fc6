#pragma once

// Whole writes to file descriptors, so that lines written by different
// threads (standard output, the log) never interleave.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/io/stream.h"

namespace platform::io {

// How far a whole write got: all of it, or the bytes written before the
// errno that stopped it.
struct WriteOutcome {
  std::size_t written = 0;
  int errnum = 0;  // 0 when all was written
};

// Writes size bytes from data to fd, continuing after short writes and
// retrying EINTR.
[[nodiscard]] WriteOutcome WriteFully(int fd, const void* data, std::size_t size);

// Writes all of text to fd, in a single write(2) unless the kernel takes less
// (then the rest follows at once). Retries EINTR. The error names the cause.
[[nodiscard]] Error WriteAll(int fd, std::string_view text);

// Writes text to standard output with WriteAll; the caller supplies any line feed.
[[nodiscard]] Error WriteStdout(std::string_view text);

// A writable stream over a descriptor that it borrows (standard output,
// say). Each Write is one WriteFully; its error names `name`:
// "write standard output: no space left on device".
class FdWriter final : public Writer {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  [[nodiscard]] Result<std::int64_t> Write(std::span<const std::uint8_t> src) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace platform::io
