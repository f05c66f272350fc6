// Loads a small generated database into the shared test server and checks
// what the export will find there.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/sql/testkit/testkit.h"
#include "tools/ledra/catalogue.h"
#include "tools/ledra/generator.h"
#include "tools/ledra/series.h"

namespace ledra {
namespace {

using platform::sql::testkit::TestDatabase;

// (metricID, tm, value) of every measure, values with 17 significant digits
// so that the server compares them with exactly the value made.
std::string measureTuples(const Catalogue& c) {
  std::string tuples;
  for (const Metric& m : c.metrics) {
    Series series(m);
    Measure x;
    while (series.Next(&x)) {
      tuples += fmt::format("{}({},{},{:.16e})", tuples.empty() ? "" : ",", m.id, x.tm, x.value);
    }
  }
  return tuples;
}

TEST(LoadTest, TheServerHoldsTheCatalogueAndEveryMeasureExactly) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  Options options{11, 8, 150, db.Name()};
  auto [summary, err] = Generate(options, [&db](std::string_view statement) {
    db.Exec(statement);
    return ::testing::Test::HasFatalFailure() ? platform::NewError("statement failed")
                                              : platform::Error{};
  });
  ASSERT_FALSE(err) << err.Text();
  Catalogue c = MakeCatalogue(11, 8, 150);

  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM metrics"), summary.metrics);
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM metric_profiles"),
            static_cast<std::int64_t>(c.profiles.size()));
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM config_metrics"),
            static_cast<std::int64_t>(c.configMetrics.size()));
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM f64"), summary.measures);
  // The catalogue as the export reads it: every metric has a profile, and a
  // category of the profile's own or of the config metric it names.
  const std::string categories =
      "SELECT COUNT(*) FROM metrics m JOIN metric_profiles mp ON mp.profileID = m.metricProfileID"
      " LEFT JOIN config_metrics cm ON cm.metricID = mp.configMetricID"
      " WHERE mp.customCategory > 0 OR cm.metricID IS NOT NULL";
  EXPECT_EQ(db.QueryInt(categories), summary.metrics);
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM metrics m JOIN metric_profiles mp"
                        " ON mp.profileID = m.metricProfileID LEFT JOIN config_metrics cm"
                        " ON cm.metricID = mp.configMetricID WHERE IF(mp.customCategory > 0,"
                        " mp.customCategory, cm.category) IN (1, 3, 5, 19)"),
            summary.cumulative);
  EXPECT_EQ(db.QueryInt(fmt::format("SELECT COUNT(*) FROM f64 WHERE (metricID, tm, value) IN ({})",
                                    measureTuples(c))),
            summary.measures);
}

}  // namespace
}  // namespace ledra
