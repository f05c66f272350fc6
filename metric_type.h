#pragma once

#include <cstdint>

// The kind of a metric as the vantor server carries it: one unsigned byte,
// 1 for a cumulative metric (a counter), 2 for an instant one (a gauge).
// Other values pass through the client untested.
using MetricType = std::uint8_t;

inline constexpr MetricType MetricTypeCumulative = 1;
inline constexpr MetricType MetricTypeInstant = 2;
