#include "examples/play/format.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <ctime>

namespace play {

std::string metricTypeName(MetricType type) {
  static constexpr std::array<std::string_view, 3> metricTypeToName = {"", "cumulative",
                                                                       "instant"};
  if (type < metricTypeToName.size()) return std::string(metricTypeToName[type]);
  return fmt::format("unknown({})", type);
}

std::string formatTime(std::uint32_t timestamp) {
  std::time_t t = timestamp;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string formatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.2f}", value);
}

}  // namespace play
