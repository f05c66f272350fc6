#pragma once

// Text forms of what play prints.

#include <cstdint>
#include <string>
#include <string_view>

#include "metric_type.h"

namespace play {

// "cumulative", "instant", "" for 0, and "unknown(<n>)" for any other kind.
std::string metricTypeName(MetricType type);

// The local date and time of a Unix timestamp: "YYYY-MM-DD HH:MM:SS".
std::string formatTime(std::uint32_t timestamp);

// Fixed notation with two decimals; "NaN", "+Inf" and "-Inf" for the special values.
std::string formatValue(double value);

}  // namespace play
