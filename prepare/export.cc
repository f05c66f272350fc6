#include "prepare/export.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/io/fd_write.h"
#include "platform/log/log.h"
#include "tools/series/series_file.h"

namespace prepare {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The measures of a metric, into measures. A series larger than the memory
// the process may take fails its metric alone, and the storage is given
// back for the next one.
platform::Error readMeasures(kest::Db& db, std::uint32_t metricID,
                             std::vector<Measure>& measures) {
  try {
    if (platform::Error err = listMeasuresInto(db, metricID, measures)) {
      return platform::Errorf("listMeasures({}): {}", metricID, err);
    }
  } catch (const std::bad_alloc&) {
    std::vector<Measure>().swap(measures);
    return platform::Errorf("metric {}: out of memory reading its measures; not written",
                            metricID);
  }
  return {};
}

}  // namespace

// A failed write to standard output is ignored, so lost progress lines do not stop the export.
void printLine(std::string_view line) { (void)platform::io::WriteStdout(line); }

platform::Error writeMetricIntoFile(kest::Db& db, const AppendTask& task) {
  std::vector<Measure> measures;
  return writeMetricIntoFile(db, task, measures);
}

platform::Error writeMetricIntoFile(kest::Db& db, const AppendTask& task,
                                    std::vector<Measure>& measures) {
  if (platform::Error err = readMeasures(db, task.MetricID, measures)) return err;
  if (measures.size() < MinMeasures) return {};
  std::span<Measure> series(measures);
  if (task.MetricType == MetricTypeCumulative) {
    series = correctToMonotonic(series);
    if (series.size() < MinMeasures) return {};
  }
  // Only the times that go into the file must rise.
  const std::size_t dropped = measures.size() - series.size();
  if (platform::Error terr = checkTimesRise(task.MetricID, series, dropped)) return terr;
  if (platform::Error werr = writeSeries(seriesPath(task), series)) return werr;
  printLine(fmt::format("{}: {} measures written\n", task.MetricID, series.size()));
  return {};
}

std::string logText(const platform::Error& err) { return err.Text() + "\n"; }

platform::Result<AppendTask> taskPlanner::taskFor(const Metric& metric) {
  if (metric.MetricID < 0 || metric.MetricID > std::numeric_limits<std::uint32_t>::max()) {
    return {{},
            platform::Errorf("metric {}: identifier outside 0 to 4294967295; skipped",
                             metric.MetricID)};
  }
  if (metric.FracDigits < 0 || metric.FracDigits > std::numeric_limits<std::uint8_t>::max()) {
    return {{},
            platform::Errorf("metric {}: fracDigits {} outside 0 to 255; skipped", metric.MetricID,
                             metric.FracDigits)};
  }
  AppendTask task{static_cast<std::uint32_t>(metric.MetricID), metric.MetricType,
                  static_cast<std::uint8_t>(metric.FracDigits)};
  std::string path = seriesPath(task);
  auto [given, added] = given_.try_emplace(task.MetricID, path);
  if (added) return {task, {}};
  if (given->second == path) {
    return {{},
            platform::Errorf("metric {}: skipped, its series file {} comes from an earlier entry",
                             metric.MetricID, path)};
  }
  return {{},
          platform::Errorf(
              "metric {}: skipped as {}, its series file {} comes from an earlier entry",
              metric.MetricID, path, given->second)};
}

taskPlanner::taskPlanner(const std::vector<std::string>& standing) {
  for (const std::string& path : standing) {
    const std::size_t slash = path.rfind('/');
    if (auto name = series::ParseName(std::string_view(path).substr(slash + 1))) {
      standing_.emplace(name->MetricID, path);
    }
  }
}

std::vector<platform::Error> taskPlanner::othersOf(const AppendTask& task) const {
  std::vector<platform::Error> others;
  auto [first, last] = standing_.equal_range(task.MetricID);
  if (first == last) return others;
  const std::string path = seriesPath(task);
  for (auto it = first; it != last; ++it) {
    if (it->second == path) continue;
    others.push_back(
        platform::Errorf("metric {}: series file {} of an earlier run stands beside {}; "
                         "not removed",
                         task.MetricID, it->second, path));
  }
  return others;
}

void writer(kest::Db& db, platform::sync::Handoff<AppendTask>& taskCh,
            platform::sync::WaitGroup& wg, platform::sync::Signal& stopCh) {
  std::vector<Measure> measures;  // each task's own, in storage kept for the next
  while (std::optional<AppendTask> task = taskCh.Receive(stopCh)) {
    platform::Error err;
    try {
      err = writeMetricIntoFile(db, *task, measures);
    } catch (const std::bad_alloc&) {
      // Elsewhere than in its measures: the task fails, the export goes on.
      std::vector<Measure>().swap(measures);
      err = platform::Errorf("metric {}: out of memory", task->MetricID);
    }
    if (err) platform::log::Print(logText(err));
  }
  wg.Done();
}

platform::Error copyMeasures(kest::Db& db) {
  auto [metrics, err] = listMetrics(db);
  if (err) return err;
  printLine(fmt::format("found {} metrics\n", metrics.size()));

  platform::sync::WaitGroup wg;
  platform::sync::Signal stopCh;
  platform::sync::Handoff<AppendTask> taskCh;
  std::vector<std::jthread> workers;
  workers.reserve(WorkerCount);
  for (int i = 0; i < WorkerCount; i++) {
    wg.Add(1);
    workers.emplace_back([&] { writer(db, taskCh, wg, stopCh); });
  }
  // Listed before the first task goes out, so that it holds no file of this run.
  taskPlanner planner(standingSeriesFiles());
  for (const Metric& metric : metrics) {
    auto [task, skip] = planner.taskFor(metric);
    if (skip) {
      platform::log::Print(logText(skip));
      continue;
    }
    for (const platform::Error& other : planner.othersOf(task)) {
      platform::log::Print(logText(other));
    }
    taskCh.Send(task);
  }
  stopCh.Give();
  wg.Wait();
  return {};
}

void copyAllMetrics(kest::Db& db) {
  const auto start = std::chrono::steady_clock::now();
  // Only an error from listMetrics arrives here.
  if (platform::Error err = copyMeasures(db)) platform::log::Fatal(logText(err));
  printLine(fmt::format("total time: {:.1f} seconds\n", secondsSince(start)));
}

}  // namespace prepare
