#pragma once

#include <string_view>
#include <vector>

namespace platform::text {

// The pieces of s between every occurrence of sep, empty ones included:
// "a,,b" gives "a", "", "b" and "" gives one empty piece. The pieces view s.
std::vector<std::string_view> Split(std::string_view s, char sep);

}  // namespace platform::text
