#pragma once

// Internal to the series program: text onto streams.

#include <string_view>

#include "platform/error.h"
#include "platform/io/stream.h"

namespace series::internal {

// Writes all of text to w; a short count without an error is ErrShortWrite.
[[nodiscard]] platform::Error WriteText(platform::io::Writer& w, std::string_view text);

}  // namespace series::internal
