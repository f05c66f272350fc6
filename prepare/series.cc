/*
 * Names, corrects, checks and writes the series of one metric. The functions share no state: the
 * caller passes the measures through them, and correction changes the values in the caller's own
 * storage. WriteSeries does not check the times itself, so checkTimesRise has to be called before
 * it.
 */
#include "prepare/series.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "octo/little/little.h"
#include "platform/io/file.h"
#include "platform/io/replace.h"

namespace prepare {

namespace {

constexpr std::size_t bufferSize = 4096;

// Through the buffer by its own type, so that the writers call it directly.
platform::Error writeRecords(platform::io::BufferedWriter& w, std::span<const Measure> measures) {
  for (const Measure& m : measures) {
    // A time outside 32 bits keeps its low 32 bits.
    if (platform::Error err = octo::little::WriteUint32(w, static_cast<std::uint32_t>(m.Time))) {
      return err;
    }
    if (platform::Error err = octo::little::WriteFloat64(w, m.Value)) return err;
  }
  return {};
}

}  // namespace

std::string seriesPath(const AppendTask& task) {
  // A type other than cumulative, even an undeclared one, lands in instant/.
  const char* dir = task.MetricType == MetricTypeCumulative ? "cumulative/" : "instant/";
  return fmt::format("{}{}.{}", dir, task.MetricID, task.FracDigits);
}

std::span<Measure> correctToMonotonic(std::span<Measure> measures) {
  // Ordered comparisons throughout. A NaN is not below zero, so as the first
  // value it starts no leading run; nor is it at least zero, so it does not
  // end one.
  auto start = measures.begin();
  if (!measures.empty() && measures.front().Value < 0) {
    start = std::find_if(measures.begin(), measures.end(),
                         [](const Measure& m) { return m.Value >= 0; });
  }
  std::span<Measure> rest(start, measures.end());
  // Reached for empty input and for input of nothing but negatives; front() below needs an
  // element.
  if (rest.empty()) return rest;
  double prevValue = rest.front().Value;
  double baseValue = 0;
  for (Measure& m : rest.subspan(1)) {
    const double v = m.Value;
    if (v < 0) continue;
    // prevValue holds the raw value, not the corrected one. For 5, 10, 3, 8, 2 the base becomes 10
    // at the 3 and 18 at the 2, giving 13, 18 and 20.
    if (prevValue > v) baseValue += prevValue;
    // Before the first reset the value is left untouched, since adding a zero base would turn
    // negative zero into positive zero.
    if (baseValue > 0) m.Value = baseValue + v;
    prevValue = v;
  }
  return rest;
}

platform::Error checkTimesRise(std::uint32_t metricID, std::span<const Measure> measures) {
  auto fall =
      std::adjacent_find(measures.begin(), measures.end(),
                         [](const Measure& a, const Measure& b) { return a.Time > b.Time; });
  if (fall != measures.end()) {
    // fall points at the earlier of the pair: its index plus one is the later measure, plus one
    // more counts from 1.
    return platform::Errorf(
        "metric {}: time {} after {} at measure {}: times must not fall; not written", metricID,
        fall[1].Time, fall[0].Time, fall - measures.begin() + 2);
  }
  auto stored = [](const Measure& m) { return static_cast<std::uint32_t>(m.Time); };
  fall =
      std::adjacent_find(measures.begin(), measures.end(),
                         [&](const Measure& a, const Measure& b) { return stored(a) > stored(b); });
  if (fall == measures.end()) return {};
  return platform::Errorf(
      "metric {}: time {} after {} at measure {}: kept in 32 bits as {} after {}; times must not "
      "fall; not written",
      metricID, fall[1].Time, fall[0].Time, fall - measures.begin() + 2, stored(fall[1]),
      stored(fall[0]));
}

platform::Error WriteSeries(const std::string& path, std::span<const Measure> measures) {
  auto [replacement, err] = platform::io::Replacement::Begin(path, 0666);
  if (err) return err;
  platform::io::BufferedWriter buffered(*replacement, bufferSize);
  if (platform::Error werr = writeRecords(buffered, measures)) return werr;
  // The last partly filled buffer goes out here; committing first would put a file without its
  // tail in place.
  if (platform::Error ferr = buffered.Flush()) return ferr;
  return replacement->Commit();
}

}  // namespace prepare
