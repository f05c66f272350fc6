#pragma once

// The three standard descriptors of a process, kept open.
//
// A program started with one of them closed would otherwise hand that
// number to the next file or socket it opens, and its output lines or log
// entries would then land in that file or go out on that socket.

#include "platform/error.h"

namespace platform::io {

// Opens /dev/null (read and write) on each of descriptors 0, 1 and 2 that is
// closed, in that order. Call it first in main, while the process has one
// thread and has opened nothing itself. An error means a descriptor could
// not be filled; the caller should not go on, and may have no standard
// error to say so on.
[[nodiscard]] Error OpenStandardDescriptors();

}  // namespace platform::io
