/*
 * Cuts pieces off the front; when no separator is left, at is npos and substr takes the rest.
 */
#include "platform/text/split.h"

namespace platform::text {

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace platform::text
