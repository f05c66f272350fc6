#pragma once

// The export's view of the source database: the catalogue of metrics, each
// classified as cumulative or instant, and the measure history of one metric.

#include <cstdint>
#include <vector>

#include "kest/db/db.h"
#include "platform/error.h"
#include "platform/reflect/record.h"
#include "prepare/measure.h"

namespace prepare {

// What a metric measures. Values without a constant (4, 0, negatives, above
// 25) occur in the source data as well.
enum MetricCategory : std::int64_t {
  CategoryVolume = 1,
  CategoryVolumeFlow = 2,
  CategoryEnergy = 3,
  CategoryMass = 5,
  CategoryMassFlow = 6,
  CategoryPower = 7,
  CategoryTemperature = 8,
  CategoryTempDiff = 9,
  CategoryLevel = 10,
  CategoryPressure = 11,
  CategoryFrequency = 12,
  CategoryRunningFrequency = 13,
  CategoryCurrent = 14,
  CategoryVoltage = 15,
  CategoryBusVoltage = 16,
  CategorySpeed = 17,
  CategoryTorque = 18,
  CategoryDuration = 19,
  CategoryPressureSetting = 20,
  CategoryBatteryPower = 21,
  CategorySignalQuality = 22,
  CategoryError = 23,
  CategoryPercent = 24,
  CategoryResistance = 25,
};

// Cumulative for volume, energy, mass and duration; instant for every other value.
[[nodiscard]] MetricType CategoryToMetricType(MetricCategory category);

// One row of the catalogue query, its columns bound by position.
struct MetricRow {
  std::int64_t MetricID = 0;
  std::int64_t FracDigits = 0;
  std::int64_t ConfigMetricID = 0;
  MetricCategory CustomCategory{};
};
REFLECT_RECORD(MetricRow, REFLECT_FIELD(MetricID, ""), REFLECT_FIELD(FracDigits, ""),
               REFLECT_FIELD(ConfigMetricID, ""), REFLECT_FIELD(CustomCategory, ""));

// One catalogue entry.
struct Metric {
  std::int64_t MetricID = 0;
  prepare::MetricType MetricType{};
  std::int64_t FracDigits = 0;
};
REFLECT_RECORD(Metric, REFLECT_FIELD(MetricID, R"(json:"metricID")"),
               REFLECT_FIELD(MetricType, R"(json:"metricType")"),
               REFLECT_FIELD(FracDigits, R"(json:"fracDigits")"));

// The whole catalogue in ascending identifier order. The first row that
// cannot be classified ends the listing with its error and no entries.
[[nodiscard]] platform::Result<std::vector<Metric>> listMetrics(kest::Db& db);

// Every measure of the metric in ascending time order.
[[nodiscard]] platform::Result<std::vector<Measure>> listMeasures(kest::Db& db,
                                                                  std::int64_t metricID);

// The same into measures, whose earlier contents go and whose capacity is
// kept, so that a list reused from one metric to the next stops growing by
// copying once it holds the longest series. On an error measures holds the
// rows read before it.
[[nodiscard]] platform::Error listMeasuresInto(kest::Db& db, std::int64_t metricID,
                                               std::vector<Measure>& measures);

}  // namespace prepare
