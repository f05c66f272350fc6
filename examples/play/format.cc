/*
 * Turns metric kinds, timestamps and values into display text, with no state shared between the
 * functions.
 */
#include "examples/play/format.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <ctime>

namespace play {

std::string metricTypeName(MetricType type) {
  static constexpr std::array<std::string_view, 3> metricTypeToName = {"", "cumulative",
                                                                       "instant"};
  // Kinds 0 to 2 index the table; 3 fails the bound and gives "unknown(3)".
  if (type < metricTypeToName.size()) return std::string(metricTypeToName[type]);
  return fmt::format("unknown({})", type);
}

std::string formatTime(std::uint32_t timestamp) {
  std::time_t t = timestamp;
  // localtime_r rather than fmt::localtime, which throws where it fails.
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", tm);
}

std::string formatValue(double value) {
  // Special values are caught first, because fmt would print them in lower case.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.2f}", value);
}

}  // namespace play
