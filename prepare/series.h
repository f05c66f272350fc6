#pragma once

// Series files: the measure history of one metric as fixed 12-byte records
// (uint32 time, binary64 value, little-endian) in cumulative/ID.D or
// instant/ID.D under the working directory. A file is replaced whole by a
// rename, or not at all.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kest/db/db.h"
#include "platform/error.h"
#include "prepare/catalogue.h"

namespace prepare {

// Series shorter than this are not exported.
inline constexpr std::size_t minMeasures = 1000;

// One unit of work for an export worker.
struct AppendTask {
  std::uint32_t MetricID = 0;
  prepare::MetricType MetricType{};
  std::uint8_t FracDigits = 0;
};

// Writes a line of the export's standard output, its line feed included, at
// one go. A line that nobody reads (a closed output) is no failure of the
// export, so nothing is returned.
void printLine(std::string_view line);

// The path of the task's series file, relative to the working directory.
[[nodiscard]] std::string seriesPath(const AppendTask& task);

// Turns a counter that is reset now and then into one that keeps counting,
// in place and in one pass: leading negative values are dropped, and after
// each fall of the value the last value before it is added to all that
// follow. Negative values after the start stay as they are and are passed
// over. Returns the remaining tail of measures; times are never changed.
[[nodiscard]] std::span<Measure> correctToMonotonic(std::span<Measure> measures);

// The error for measures whose time falls somewhere (equal times are no
// fall), naming the metric, the first fall and the measure there, counted
// from 1; none when the times never fall.
[[nodiscard]] platform::Error checkTimesRise(std::uint32_t metricID,
                                             std::span<const Measure> measures);

// Fetches the task's measures and writes its series file, then prints
// "ID: COUNT measures written". A series of fewer than minMeasures
// (after correction, for a cumulative one) is skipped without an error; one
// whose times fall fails, and no file is written. On any failure an earlier
// file stays as it was.
[[nodiscard]] platform::Error writeMetricIntoFile(kest::Db& db, const AppendTask& task);

// The same with measures as the list the series is read into: a worker
// passes the same list for every task, so that its capacity serves the next
// metric.
[[nodiscard]] platform::Error writeMetricIntoFile(kest::Db& db, const AppendTask& task,
                                                  std::vector<Measure>& measures);

}  // namespace prepare
