/*
 * Reads the metric catalogue and the measures from the database. listMetrics fetches the rows with
 * one query, then settles each row's category through categoryOf, which may send a query of its
 * own, and maps it to a metric type. Measures load through listMeasuresInto; listMeasures wraps it
 * for callers without a list to reuse.
 */
#include "prepare/catalogue.h"

#include <string_view>

namespace prepare {

namespace {

// The columns must stay in the field order of MetricRow, which binds them by position. The inner
// join drops metrics that have no profile.
constexpr std::string_view metricsQuery = R"(
	SELECT m.metricID, mp.fracDigits, mp.configMetricID, mp.customCategory
	FROM metrics m
		INNER JOIN metric_profiles mp ON mp.profileID = m.metricProfileID
	ORDER BY m.metricID ASC)";

constexpr std::string_view categoryQuery = "SELECT category FROM config_metrics WHERE metricID=?";

constexpr std::string_view measuresQuery =
    "SELECT tm, value FROM f64 WHERE metricID=? ORDER BY tm ASC";

const platform::Error errNoCategory =
    platform::NewError("customCategory not set and configMetricID = 0\n");

// The category of a row: its own, else the one of its configuration metric.
platform::Result<MetricCategory> categoryOf(kest::Db& db, const MetricRow& row) {
  // A positive category of its own wins without a query; zero and negatives count as not set. A
  // row with CustomCategory 0 and ConfigMetricID 7 takes the category of configuration metric 7.
  if (row.CustomCategory > 0) return {row.CustomCategory, {}};
  if (row.ConfigMetricID <= 0) return {MetricCategory{}, errNoCategory};
  MetricCategory category{};
  auto [found, err] = db.OneQuery(&category, categoryQuery, {row.ConfigMetricID});
  if (err) return {MetricCategory{}, err};
  if (!found) {
    return {MetricCategory{}, platform::Errorf("not found configMetric {}", row.ConfigMetricID)};
  }
  return {category, {}};
}

}  // namespace

MetricType CategoryToMetricType(MetricCategory category) {
  switch (category) {
    case CategoryVolume:
    case CategoryEnergy:
    case CategoryMass:
    case CategoryDuration:
      return MetricTypeCumulative;
    default:
      return MetricTypeInstant;
  }
}

platform::Result<std::vector<Metric>> listMetrics(kest::Db& db) {
  std::vector<MetricRow> rows;
  if (platform::Error err = db.ListQuery(&rows, metricsQuery)) return {{}, err};
  std::vector<Metric> metrics;
  metrics.reserve(rows.size());
  for (const MetricRow& row : rows) {
    auto [category, err] = categoryOf(db, row);
    if (err) return {{}, err};
    metrics.push_back({row.MetricID, CategoryToMetricType(category), row.FracDigits});
  }
  return {std::move(metrics), {}};
}

platform::Result<std::vector<Measure>> listMeasures(kest::Db& db, std::int64_t metricID) {
  std::vector<Measure> measures;
  // After a failure the list still goes out with the rows read so far, so callers must look at the
  // error first.
  platform::Error err = listMeasuresInto(db, metricID, measures);
  return {std::move(measures), err};
}

platform::Error listMeasuresInto(kest::Db& db, std::int64_t metricID,
                                 std::vector<Measure>& measures) {
  measures.clear();
  return db.ListQuery(&measures, measuresQuery, {metricID});
}

}  // namespace prepare
