#pragma once

#include <optional>
#include <string_view>

namespace platform::text {

// The truth value a text spells: 1, t, T, true, TRUE, True or 0, f, F,
// false, FALSE, False; nothing for any other text.
std::optional<bool> ParseBool(std::string_view s);

}  // namespace platform::text
