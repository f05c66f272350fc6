/*
 * Checks, without a database or files, how catalogue entries become tasks and how an error becomes
 * log text. The table rows pass through one planner in sequence, so a row's outcome can depend on
 * the rows before it. The third row is refused because the first has already taken cumulative/7.2,
 * so reordering rows changes what is tested.
 */
#include "prepare/export.h"

#include <gtest/gtest.h>

namespace prepare {
namespace {

// Cut to 32 bits, 4294967303 is 7, so without the refusal that entry would name instant/7.1, a
// file of metric 7.
TEST(TaskPlannerTest, RefusesEntriesThatWouldNameAnotherFile) {
  taskPlanner planner;
  struct Case {
    Metric metric;
    const char* wantErr;  // empty: a task for the file wantPath
    const char* wantPath;
  } cases[] = {
      {{7, MetricTypeCumulative, 2}, "", "cumulative/7.2"},
      {{7, MetricTypeInstant, 2}, "", "instant/7.2"},
      {{7, MetricTypeCumulative, 2},
       "metric 7: skipped, its series file cumulative/7.2 comes from an earlier entry",
       ""},
      {{7, MetricTypeCumulative, 3}, "", "cumulative/7.3"},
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

TEST(LogTextTest, AlwaysEndsWithOneMoreLineFeed) {
  EXPECT_EQ(logText(platform::NewError("x")), "x\n");
  EXPECT_EQ(logText(platform::NewError("x\n")), "x\n\n");
}

}  // namespace
}  // namespace prepare
