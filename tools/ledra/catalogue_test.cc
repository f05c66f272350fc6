#include "tools/ledra/catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include "tools/ledra/series.h"

namespace ledra {
namespace {

struct Size {
  std::uint64_t seed;
  std::int64_t metrics;
  std::int64_t measures;
};

// The smallest catalogue with every kind, larger ones whose profiles are
// mostly drawn, and one whose series all stay below the export threshold.
constexpr Size sizes[] = {{1, 4, 1000}, {2, 60, 3000}, {3, 200, 5000}, {4, 30, 200}};

std::int64_t categoryOf(const Catalogue& c, const Profile& p, bool* found) {
  *found = true;
  if (p.customCategory > 0) return p.customCategory;
  for (const ConfigMetric& m : c.configMetrics) {
    if (m.id == p.configMetricID) return m.category;
  }
  *found = false;
  return 0;
}

TEST(CatalogueTest, EveryMetricHasACategoryFromBothSourcesOfEitherKind) {
  for (const Size& size : sizes) {
    SCOPED_TRACE(size.seed);
    Catalogue c = MakeCatalogue(size.seed, size.metrics, size.measures);
    std::map<std::int64_t, const Profile*> profiles;
    for (const Profile& p : c.profiles) {
      EXPECT_TRUE(profiles.emplace(p.id, &p).second) << p.id;
      EXPECT_GE(p.fracDigits, 0);
      EXPECT_LE(p.fracDigits, 4);
    }
    std::set<std::pair<bool, bool>> kinds;  // cumulative, from a config metric
    ASSERT_EQ(static_cast<std::int64_t>(c.metrics.size()), size.metrics);
    for (std::size_t i = 0; i < c.metrics.size(); ++i) {
      const Metric& m = c.metrics[i];
      EXPECT_EQ(m.id, FirstMetricID + static_cast<std::int64_t>(i));
      ASSERT_TRUE(profiles.count(m.profileID)) << m.id;
      const Profile& p = *profiles[m.profileID];
      bool found = false;
      std::int64_t category = categoryOf(c, p, &found);
      ASSERT_TRUE(found) << "profile " << p.id << " names config metric " << p.configMetricID;
      EXPECT_EQ(m.cumulative, IsCumulativeCategory(category)) << m.id;
      EXPECT_EQ(m.fracDigits, p.fracDigits) << m.id;
      kinds.emplace(m.cumulative, p.customCategory <= 0);
    }
    EXPECT_EQ(kinds.size(), 4u);
  }
}

TEST(CatalogueTest, SeriesLengthsAddUpAndStraddleTheExportThreshold) {
  for (const Size& size : sizes) {
    SCOPED_TRACE(size.seed);
    Catalogue c = MakeCatalogue(size.seed, size.metrics, size.measures);
    std::int64_t total = 0, exported = 0, leading = 0;
    std::set<std::int64_t> atThreshold;  // exported counts near it, negative when stored above it
    for (const Metric& m : c.metrics) {
      EXPECT_GE(m.measures, 0);
      std::int64_t kept = ExportedMeasures(m);
      total += m.measures;
      exported += kept >= ExportThreshold;
      leading += m.leadingNegatives > 0;
      if (kept >= ExportThreshold - 1 && kept <= ExportThreshold + 1)
        atThreshold.insert(m.measures >= ExportThreshold && kept < ExportThreshold ? -kept
                                                                                     : kept);
      if (!m.cumulative) {
        EXPECT_EQ(m.leadingNegatives, 0);
      }
    }
    double target = static_cast<double>(size.metrics * size.measures);
    EXPECT_NEAR(static_cast<double>(total), target, target * 0.01);
    if (size.measures >= ExportThreshold) {
      EXPECT_GT(exported, 0);
      EXPECT_LT(exported, size.metrics);
    } else {
      EXPECT_EQ(exported, 0);
    }
    if (size.metrics >= 60) {
      EXPECT_GT(leading, 0);
    }
    if (size.metrics >= 200 && size.measures >= ExportThreshold) {
      EXPECT_EQ(atThreshold, (std::set<std::int64_t>{-999, 999, 1000, 1001}));
    }
  }
}

// The share of series below the threshold that are not at it follows the
// option, from none to all of them.
TEST(CatalogueTest, ShortSeriesTakeTheGivenShare) {
  constexpr std::int64_t metrics = 4000;
  for (std::int64_t percent : {0, 12, 80, 100}) {
    SCOPED_TRACE(percent);
    Catalogue c = MakeCatalogue(9, metrics, 6000, percent);
    std::int64_t shortOnes = 0;
    for (const Metric& m : c.metrics) shortOnes += m.measures < ExportThreshold - 1;
    EXPECT_NEAR(static_cast<double>(shortOnes) / metrics, static_cast<double>(percent) / 100, 0.03);
  }
}

// The falls of a cumulative series as the export counts them: a value below
// the one before, negative values passed over.
std::int64_t countResets(const Metric& m) {
  Series series(m);
  Measure x;
  std::int64_t resets = 0;
  double prev = -1;
  while (series.Next(&x)) {
    if (x.value < 0) continue;
    resets += x.value < prev;
    prev = x.value;
  }
  return resets;
}

// play asks for the first metric, and the demo shows its last measures as
// the export corrected them: it is a long counter that the correction has
// something to do for, in the demo's sample above all.
TEST(CatalogueTest, TheFirstMetricIsALongCounterWithResets) {
  const Size demo = {1, 60, 3000};
  for (const Size& size : {demo, sizes[0], sizes[1], sizes[2], Size{5, 1, 2000}}) {
    SCOPED_TRACE(::testing::Message()
                 << "seed " << size.seed << ", " << size.metrics << " metrics");
    const Metric first = MakeCatalogue(size.seed, size.metrics, size.measures).metrics.at(0);
    EXPECT_EQ(first.id, FirstMetricID);
    ASSERT_TRUE(first.cumulative);
    EXPECT_GE(ExportedMeasures(first), ExportThreshold);
    EXPECT_GE(countResets(first), ExportedMeasures(first) / 500);
    EXPECT_GE(countResets(first), 1);
  }
}

// Times ascend, values are whole in units of 10^-fracDigits, and cumulative
// series begin with their leading negatives, then count up with resets and
// lone -1 readings in between.
TEST(SeriesTest, ShapesFollowTheCatalogue) {
  Catalogue c = MakeCatalogue(2, 60, 3000);
  std::int64_t resets = 0, missed = 0;
  for (const Metric& m : c.metrics) {
    SCOPED_TRACE(m.id);
    double scale = std::pow(10.0, static_cast<double>(m.fracDigits));
    Series series(m);
    Measure x, prev;
    double counter = -1;
    std::int64_t n = 0;
    for (; series.Next(&x); ++n, prev = x) {
      if (n > 0) {
        ASSERT_GT(x.tm, prev.tm);
      }
      ASSERT_GE(x.tm, 1'700'000'000);
      ASSERT_EQ(std::round(x.value * scale) / scale, x.value);
      if (!m.cumulative) continue;
      if (n < m.leadingNegatives) {
        ASSERT_LT(x.value, 0);
      } else if (n == m.leadingNegatives) {
        ASSERT_GE(x.value, 0);
        counter = x.value;
      } else if (x.value < 0) {
        ASSERT_EQ(x.value, -1);
        ++missed;
      } else {
        resets += x.value < counter;
        counter = x.value;
      }
    }
    EXPECT_EQ(n, m.measures);
  }
  EXPECT_GT(resets, 0);
  EXPECT_GT(missed, 0);
}

}  // namespace
}  // namespace ledra
