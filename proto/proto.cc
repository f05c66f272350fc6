/*
 * Turns an error code into its name by indexing a table, whose order must therefore match the Err
 * constants; 0 and codes from 10 up give empty text.
 */
#include "proto/proto.h"

#include <array>

namespace proto {

std::string_view ErrorCodeToText(std::uint16_t code) {
  static constexpr std::array<std::string_view, 10> names = {
      "",                 "NoMetric",        "Duplicate",         "WrongMetricType",
      "WrongFracDigits",  "ExpiredMeasure",  "NonMonotonicValue", "EmptyMetricID",
      "InvalidRange",     "Unexpected",
  };
  return code < names.size() ? names[code] : std::string_view();
}

}  // namespace proto
