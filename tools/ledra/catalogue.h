#pragma once

// The catalogue of a sample database, drawn from a seed: the config metrics,
// the metric profiles (a category of their own, or one taken from a config
// metric) and the metrics, each with how many measures it gets and the seed
// of its series.

#include <cstdint>
#include <vector>

namespace ledra {

// Metric identifiers run from here, one after the other.
constexpr std::int64_t FirstMetricID = 10001;
// The export writes no file for a series with fewer measures.
constexpr std::int64_t ExportThreshold = 1000;

struct ConfigMetric {
  std::int64_t id = 0;
  std::int64_t category = 0;
};

struct Profile {
  std::int64_t id = 0;
  std::int64_t fracDigits = 0;
  std::int64_t configMetricID = 0;  // 0: none
  std::int64_t customCategory = 0;  // above 0 it wins over the config metric's
};

struct Metric {
  std::int64_t id = 0;
  std::int64_t profileID = 0;
  bool cumulative = false;
  std::int64_t fracDigits = 0;
  std::int64_t measures = 0;
  // The first measures of a cumulative series that are below 0 (a counter
  // not yet set up), which the export drops.
  std::int64_t leadingNegatives = 0;
  // Above 0: the counter also falls back to 0 every that many measures
  // after the leading negatives.
  std::int64_t resetEvery = 0;
  std::uint64_t seriesSeed = 0;
};

struct Catalogue {
  std::vector<ConfigMetric> configMetrics;  // identifiers 1, 2, ...
  std::vector<Profile> profiles;            // identifiers 1, 2, ...
  std::vector<Metric> metrics;              // in identifier order
};

// Categories 1, 3, 5 and 19 are counters; every other value is instant.
bool IsCumulativeCategory(std::int64_t category);

// The share of short series (never exported) in a catalogue, in percent.
constexpr std::int64_t DefaultShortPercent = 12;

// `metrics` metrics with about `measures` measures each on average: a share
// of short series (shortPercent of them), a few near the export threshold,
// and long ones that take the rest of metrics * measures. Profiles are a third as many as metrics,
// but no fewer than four when there are four metrics; the first four are
// one of each kind (a cumulative category of their own, a cumulative one
// through a config metric, an instant one of their own, an instant one
// through a config metric), and the first metrics take the profiles in order.
// The first metric, FirstMetricID, is therefore cumulative; it is also a
// long series, with the largest share of the rest, whose counter also falls
// back to 0 every 500 measures: play asks for it, and the demo shows what the
// export's correction makes of its resets.
Catalogue MakeCatalogue(std::uint64_t seed, std::int64_t metrics, std::int64_t measures,
                        std::int64_t shortPercent = DefaultShortPercent);

// The measures the export keeps of m.
std::int64_t ExportedMeasures(const Metric& m);

}  // namespace ledra
