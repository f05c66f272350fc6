#pragma once

// The export: lists the catalogue, hands one task per metric to a fixed pool
// of workers, each of which fetches a metric's measures and writes its series
// file, and waits for them; and the lines it prints on standard output.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kest/db/db.h"
#include "platform/error.h"
#include "platform/sync/handoff.h"
#include "platform/sync/signal.h"
#include "platform/sync/wait_group.h"
#include "prepare/catalogue.h"
#include "prepare/series.h"

namespace prepare {

inline constexpr int WorkerCount = 10;

// Series shorter than this are not exported.
inline constexpr std::size_t MinMeasures = 1000;

// Writes a line of the export's standard output, its line feed included, at
// one go. A line that nobody reads (a closed output) is no failure of the
// export, so nothing is returned.
void printLine(std::string_view line);

// Fetches the task's measures and writes its series file, then prints
// "ID: COUNT measures written". A series of fewer than MinMeasures
// (after correction, for a cumulative one) is skipped without an error; one
// whose times fall among the measures written (a counter's leading
// negative values, which the correction drops, do not count) fails, and no
// file is written. On any failure an earlier file stays as it was.
[[nodiscard]] platform::Error writeMetricIntoFile(kest::Db& db, const AppendTask& task);

// The same with measures as the list the series is read into: a worker
// passes the same list for every task, so that its capacity serves the next
// metric.
[[nodiscard]] platform::Error writeMetricIntoFile(kest::Db& db, const AppendTask& task,
                                                  std::vector<Measure>& measures);

// Runs the export and prints the time it took; a failure to list the
// catalogue ends the process with a fatal log entry.
void copyAllMetrics(kest::Db& db);

// Lists the metrics and exports them with WorkerCount workers. The listing's
// error, if any; failures of single metrics are logged, not returned.
[[nodiscard]] platform::Error copyMeasures(kest::Db& db);

// The body of one worker: writes the series of each task it takes and logs
// each failure, until stopCh is given; then leaves wg.
void writer(kest::Db& db, platform::sync::Handoff<AppendTask>& taskCh,
            platform::sync::WaitGroup& wg, platform::sync::Signal& stopCh);

// The tasks of catalogue entries, in catalogue order, one per metric
// identifier. An entry whose series file name would not be its own is
// refused: an identifier outside 32 bits or fractional digits outside 8 bits
// (cut to their low bits they would name another metric's file). So is a
// later entry of an identifier that already has a task: for the same file,
// or for another name of it (other digits or the other kind), which would
// leave the metric two files.
class taskPlanner {
 public:
  taskPlanner() = default;
  // standing: the series files in the folders before the export, as
  // standingSeriesFiles gives them.
  explicit taskPlanner(const std::vector<std::string>& standing);

  [[nodiscard]] platform::Result<AppendTask> taskFor(const Metric& metric);
  // One entry for each standing series file of the task's metric under
  // another name than the task's: a file an earlier run left, which is not
  // removed.
  [[nodiscard]] std::vector<platform::Error> othersOf(const AppendTask& task) const;

 private:
  std::map<std::uint32_t, std::string> given_;  // each metric's series file
  std::multimap<std::uint32_t, std::string> standing_;
};

// A log entry's text for an error: its text and a line feed, even after one
// it already ends in.
[[nodiscard]] std::string logText(const platform::Error& err);

}  // namespace prepare
