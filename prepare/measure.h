#pragma once

// What the export carries from the source database into the series files:
// the kind of a metric and one of its measures. Apart from the catalogue, so
// that the series files are described without the database.

#include <cstdint>

#include "platform/reflect/record.h"

namespace prepare {

// The kind of a metric; the values are those of the server's protocol.
enum MetricType : std::int64_t {
  MetricTypeCumulative = 1,  // a counter
  MetricTypeInstant = 2,     // a gauge
};

// One sample of a metric, as the source column tm holds its time.
struct Measure {
  std::int64_t Time = 0;
  double Value = 0;
};
REFLECT_RECORD(Measure, REFLECT_FIELD(Time, R"(json:"tm")"),
               REFLECT_FIELD(Value, R"(json:"value")"));

}  // namespace prepare
