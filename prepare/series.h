#pragma once

// Series files: the measure history of one metric as fixed records in
// cumulative/ID.D or instant/ID.D under the working directory. A file is
// replaced whole by a rename, or not at all.
//
// A file is its records one after the other, with no header; a record is
// SeriesRecordSize bytes, little-endian:
//   bytes 0-3   the time, an unsigned 32-bit integer
//   bytes 4-11  the value, an IEEE 754 binary64, every bit as measured
//               (negative zero, infinities and NaN payloads included)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "prepare/measure.h"

namespace prepare {

inline constexpr std::size_t SeriesRecordSize = 12;

// What names a metric's series file; also the unit of work of an export
// worker.
struct AppendTask {
  std::uint32_t MetricID = 0;
  prepare::MetricType MetricType{};
  std::uint8_t FracDigits = 0;
};

// The path of the task's series file, relative to the working directory.
[[nodiscard]] std::string seriesPath(const AppendTask& task);

// The series files that stand in cumulative/ and instant/ under the working
// directory, as paths such as seriesPath gives ("cumulative/7.2"); a folder
// that cannot be read gives none.
[[nodiscard]] std::vector<std::string> standingSeriesFiles();

// Turns a counter that is reset now and then into one that keeps counting,
// in place and in one pass: leading negative values are dropped, and after
// each fall of the value the last value before it is added to all that
// follow. Negative values after the start stay as they are and are passed
// over. Returns the remaining tail of measures; times are never changed.
[[nodiscard]] std::span<Measure> correctToMonotonic(std::span<Measure> measures);

// The error for measures whose time falls somewhere (equal times are no
// fall), naming the metric, the first fall and the measure there, counted
// from 1 after the `before` measures that came ahead of these in the
// metric's rows; none when the times never fall. Times that rise but whose low 32
// bits, the part a record keeps, fall (a time below zero before one at or
// above it, or times on both sides of a multiple of 2^32) fail too: the
// file would hold falling times.
[[nodiscard]] platform::Error checkTimesRise(std::uint32_t metricID,
                                             std::span<const Measure> measures,
                                             std::size_t before = 0);

// Replaces the file at path by one record per measure, in the order given;
// a time outside 32 bits keeps its low 32 bits. The folder must exist. On a
// failure the error names path, and a file that stood there stays as it was
// (see platform::io::Replacement).
[[nodiscard]] platform::Error writeSeries(const std::string& path,
                                          std::span<const Measure> measures);

}  // namespace prepare
