#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::text {

// The span of time a text spells in the conventional duration form: an
// optional sign and a sequence of decimal numbers, each with an optional
// fraction and a unit, ns, us (or µs), ms, s, m or h: "300ms", "1.5h",
// "1m30s", "-2h45m". "0" needs no unit. Parts of a nanosecond are cut off,
// but a text that spells a span other than zero never reads as zero: below
// one nanosecond it reads as one ("0.5ns" is 1ns, "-0.5ns" is -1ns). Nothing
// for any other text, and for a span beyond what std::chrono::nanoseconds
// holds.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s);

}  // namespace platform::text
