#include "prepare/export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace prepare {
namespace {

TEST(TaskPlannerTest, RefusesEntriesThatWouldNameAnotherFile) {
  taskPlanner planner;
  struct Case {
    Metric metric;
    const char* wantErr;  // empty: a task for the file wantPath
    const char* wantPath;
  } cases[] = {
      {{7, MetricTypeCumulative, 2}, "", "cumulative/7.2"},
      {{7, MetricTypeCumulative, 2},
       "metric 7: skipped, its series file cumulative/7.2 comes from an earlier entry",
       ""},
      // One metric has one file, whatever its later entries say.
      {{7, MetricTypeInstant, 2},
       "metric 7: skipped as instant/7.2, its series file cumulative/7.2 comes from an earlier "
       "entry",
       ""},
      {{7, MetricTypeCumulative, 3},
       "metric 7: skipped as cumulative/7.3, its series file cumulative/7.2 comes from an "
       "earlier entry",
       ""},
      {{8, MetricTypeInstant, 2}, "", "instant/8.2"},
      {{4294967295, MetricTypeInstant, 255}, "", "instant/4294967295.255"},
      {{4294967296 + 7, MetricTypeInstant, 1},
       "metric 4294967303: identifier outside 0 to 4294967295; skipped",
       ""},
      {{-1, MetricTypeInstant, 1}, "metric -1: identifier outside 0 to 4294967295; skipped", ""},
      {{8, MetricTypeInstant, 256}, "metric 8: fracDigits 256 outside 0 to 255; skipped", ""},
      {{8, MetricTypeInstant, -1}, "metric 8: fracDigits -1 outside 0 to 255; skipped", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metric.MetricID);
    auto [task, err] = planner.taskFor(c.metric);
    EXPECT_EQ(err.Text(), c.wantErr);
    if (!err) {
      EXPECT_EQ(seriesPath(task), c.wantPath);
      EXPECT_EQ(task.MetricType, c.metric.MetricType);
    }
  }
}

TEST(TaskPlannerTest, NamesOtherStandingFilesOfTheSameMetric) {
  const taskPlanner planner({"cumulative/7.2", "instant/7.3", "cumulative/7.3", "instant/17.2",
                             "cumulative/70.2", "instant/8.2"});
  std::vector<std::string> got;
  for (const platform::Error& err : planner.othersOf({7, MetricTypeCumulative, 3})) {
    got.push_back(err.Text());
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "metric 7: series file cumulative/7.2 of an earlier run stands beside "
                     "cumulative/7.3; not removed",
                     "metric 7: series file instant/7.3 of an earlier run stands beside "
                     "cumulative/7.3; not removed",
                 }));
  EXPECT_TRUE(planner.othersOf({8, MetricTypeInstant, 2}).empty());
  EXPECT_TRUE(planner.othersOf({9, MetricTypeInstant, 2}).empty());
}

TEST(LogTextTest, AlwaysEndsWithOneMoreLineFeed) {
  EXPECT_EQ(logText(platform::NewError("x")), "x\n");
  EXPECT_EQ(logText(platform::NewError("x\n")), "x\n\n");
}

}  // namespace
}  // namespace prepare
