#pragma once

// Whole writes to file descriptors, so that lines written by different
// threads (standard output, the log) never interleave.

#include <string_view>

#include "platform/error.h"

namespace platform::io {

// Writes all of text to fd, in a single write(2) unless the kernel takes less
// (then the rest follows at once). Retries EINTR. The error names the cause.
[[nodiscard]] Error WriteAll(int fd, std::string_view text);

// Writes text to standard output with WriteAll; the caller supplies any line feed.
[[nodiscard]] Error WriteStdout(std::string_view text);

}  // namespace platform::io
