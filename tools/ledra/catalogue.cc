#include "tools/ledra/catalogue.h"

#include <algorithm>
#include <cmath>

#include "tools/ledra/random.h"

namespace ledra {
namespace {

constexpr std::int64_t cumulativeCategories[] = {1, 3, 5, 19};
// Instant categories, among them values with no meaning of their own (0, 4,
// above 25, below 0): the export takes anything but a counter as instant.
constexpr std::int64_t instantCustomCategories[] = {2, 4, 7, 12, 20, 25, 26, 40};
constexpr std::int64_t instantConfigCategories[] = {0, 4, 2, 6, 25, 26, -3};
// A profile that leaves its category to its config metric.
constexpr std::int64_t noCustomCategory[] = {0, 0, 0, -1};

enum class Kind { CustomCumulative, ConfigCumulative, CustomInstant, ConfigInstant };
constexpr std::int64_t kinds = 4;

// The first metric's scheduled resets, and its weight among the long
// series: the largest one drawn for the others.
constexpr std::int64_t showcaseResetEvery = 500;
constexpr double showcaseWeight = 1.75;

std::int64_t addConfigMetric(Catalogue& c, std::int64_t category) {
  std::int64_t id = static_cast<std::int64_t>(c.configMetrics.size()) + 1;
  c.configMetrics.push_back({id, category});
  return id;
}

// The config metric a profile with a category of its own names as well
// (which the export must not look at), or 0.
std::int64_t anyConfigMetric(Rng& rng, const Catalogue& c) {
  if (c.configMetrics.empty() || rng.Chance(0.5)) return 0;
  return c.configMetrics[rng.Below(c.configMetrics.size())].id;
}

void addProfile(Rng& rng, Catalogue& c, Kind kind) {
  Profile p;
  p.id = static_cast<std::int64_t>(c.profiles.size()) + 1;
  p.fracDigits = rng.Between(0, 4);
  switch (kind) {
    case Kind::CustomCumulative:
      p.customCategory = rng.Pick(cumulativeCategories);
      p.configMetricID = anyConfigMetric(rng, c);
      break;
    case Kind::CustomInstant:
      p.customCategory = rng.Pick(instantCustomCategories);
      p.configMetricID = anyConfigMetric(rng, c);
      break;
    case Kind::ConfigCumulative:
      p.customCategory = rng.Pick(noCustomCategory);
      p.configMetricID = addConfigMetric(c, rng.Pick(cumulativeCategories));
      break;
    case Kind::ConfigInstant:
      p.customCategory = rng.Pick(noCustomCategory);
      p.configMetricID = addConfigMetric(c, rng.Pick(instantConfigCategories));
      break;
  }
  c.profiles.push_back(p);
}

std::int64_t categoryOf(const Catalogue& c, const Profile& p) {
  if (p.customCategory > 0) return p.customCategory;
  return c.configMetrics[static_cast<std::size_t>(p.configMetricID - 1)].category;
}

// The first metrics take the profiles in order, so that catalogues of four
// metrics or more have every kind; the others pick one.
void addMetrics(Rng& rng, Catalogue& c, std::int64_t metrics) {
  std::size_t profiles = c.profiles.size();
  for (std::int64_t i = 0; i < metrics; ++i) {
    std::size_t pick =
        static_cast<std::size_t>(i) < profiles ? static_cast<std::size_t>(i) : rng.Below(profiles);
    const Profile& p = c.profiles[pick];
    Metric m;
    m.id = FirstMetricID + i;
    m.profileID = p.id;
    m.cumulative = IsCumulativeCategory(categoryOf(c, p));
    m.fracDigits = p.fracDigits;
    if (m.cumulative && rng.Chance(0.25)) m.leadingNegatives = rng.Between(1, 20);
    if (i == 0) m.resetEvery = showcaseResetEvery;
    m.seriesSeed = rng.Next();
    c.metrics.push_back(m);
  }
}

// Short series (never exported) and series at the export threshold get
// their counts first; the long ones share the rest of metrics * measures in
// proportion to random weights, rounded so that the shares add up. The first
// metric is a long one, of the largest weight.
void assignMeasures(Rng& rng, std::vector<Metric>& metrics, std::int64_t measures,
                    double shortShare) {
  std::vector<double> weights(metrics.size(), 0.0);
  double totalWeight = 0;
  std::int64_t fixed = 0;
  std::int64_t atThreshold[2] = {0, 0};  // instant, cumulative
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    Metric& m = metrics[i];
    double kind = rng.Unit();
    if (i == 0) {
      weights[i] = showcaseWeight;
      totalWeight += weights[i];
      continue;
    }
    if (kind < shortShare) {
      m.measures = rng.Between(0, std::min(ExportThreshold - 1, measures));
    } else if (kind < shortShare + 0.06 && measures >= ExportThreshold) {
      // One below, at and one above the threshold in turn, counted after
      // the leading negatives: a cumulative series one below is above the
      // threshold as it is stored.
      if (m.cumulative && m.leadingNegatives == 0) m.leadingNegatives = rng.Between(1, 20);
      m.measures = ExportThreshold - 1 + atThreshold[m.cumulative]++ % 3 + m.leadingNegatives;
    } else {
      weights[i] = 0.25 + 1.5 * rng.Unit();
      totalWeight += weights[i];
      continue;
    }
    fixed += m.measures;
  }
  double rest = static_cast<double>(
      std::max<std::int64_t>(0, measures * static_cast<std::int64_t>(metrics.size()) - fixed));
  double sum = 0;
  std::int64_t given = 0;
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    if (weights[i] == 0) continue;
    sum += weights[i];
    std::int64_t upTo = std::llround(sum / totalWeight * rest);
    metrics[i].measures = upTo - given;
    given = upTo;
  }
}

}  // namespace

bool IsCumulativeCategory(std::int64_t category) {
  return std::find(std::begin(cumulativeCategories), std::end(cumulativeCategories), category) !=
         std::end(cumulativeCategories);
}

Catalogue MakeCatalogue(std::uint64_t seed, std::int64_t metrics, std::int64_t measures,
                        std::int64_t shortPercent) {
  Rng rng(seed);
  Catalogue c;
  std::int64_t profiles = std::max(std::min<std::int64_t>(metrics, kinds), (metrics + 2) / 3);
  for (std::int64_t j = 0; j < profiles; ++j) {
    int kind = j < kinds ? static_cast<int>(j) : static_cast<int>(rng.Below(kinds));
    addProfile(rng, c, static_cast<Kind>(kind));
  }
  addMetrics(rng, c, metrics);
  assignMeasures(rng, c.metrics, measures, static_cast<double>(shortPercent) / 100);
  return c;
}

std::int64_t ExportedMeasures(const Metric& m) {
  if (!m.cumulative) return m.measures;
  return std::max<std::int64_t>(0, m.measures - m.leadingNegatives);
}

}  // namespace ledra
