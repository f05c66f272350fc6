/*
 * Compares the whole text, case and blanks included, so "tRUE" and " true" both fall through to
 * nullopt.
 */
#include "platform/text/parse_bool.h"

namespace platform::text {

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return std::nullopt;
}

}  // namespace platform::text
