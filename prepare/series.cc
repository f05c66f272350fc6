#include "prepare/series.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "octo/little/little.h"
#include "platform/io/file.h"
#include "platform/io/replace.h"
#include "tools/series/counter.h"
#include "tools/series/series_file.h"

namespace prepare {

namespace {

// Records are encoded this many at a time and written in one piece: the
// most that fit in 4 KiB.
constexpr std::size_t recordsPerChunk = 4096 / SeriesRecordSize;

void encodeRecord(const Measure& m, std::span<std::uint8_t, SeriesRecordSize> out) {
  // A time outside 32 bits keeps its low 32 bits.
  octo::little::PutUint32(out.first<4>(), static_cast<std::uint32_t>(m.Time));
  octo::little::PutUint64(out.subspan<4>(), std::bit_cast<std::uint64_t>(m.Value));
}

platform::Error writeRecords(platform::io::Replacement& w, std::span<const Measure> measures) {
  std::array<std::uint8_t, recordsPerChunk * SeriesRecordSize> chunk;
  while (!measures.empty()) {
    const std::size_t n = std::min(measures.size(), recordsPerChunk);
    for (std::size_t i = 0; i < n; ++i) {
      encodeRecord(measures[i],
                   std::span(chunk).subspan(i * SeriesRecordSize).first<SeriesRecordSize>());
    }
    if (platform::Error err = w.Write(std::span(chunk).first(n * SeriesRecordSize)).err) {
      return err;
    }
    measures = measures.subspan(n);
  }
  return {};
}

}  // namespace

std::string seriesPath(const AppendTask& task) {
  // A type other than cumulative, even an undeclared one, lands in instant/.
  const char* dir = task.MetricType == MetricTypeCumulative ? "cumulative/" : "instant/";
  return fmt::format("{}{}.{}", dir, task.MetricID, task.FracDigits);
}

std::vector<std::string> standingSeriesFiles() {
  std::vector<std::string> paths;
  for (const char* folder : {"cumulative", "instant"}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (series::ParseName(name)) paths.push_back(fmt::format("{}/{}", folder, name));
    }
  }
  return paths;
}

std::span<Measure> correctToMonotonic(std::span<Measure> measures) {
  using Kind = series::CounterTrack::Kind;
  series::CounterTrack track;
  double base = 0;
  std::size_t leading = 0;
  for (Measure& m : measures) {
    const auto [kind, last] = track.Next(m.Value);
    if (kind == Kind::Leading) ++leading;
    if (kind == Kind::Leading || kind == Kind::Gap) continue;
    if (kind == Kind::Restart) base += last;
    if (base > 0) m.Value += base;
  }
  // The leading values come first, all together.
  return measures.subspan(leading);
}

platform::Error checkTimesRise(std::uint32_t metricID, std::span<const Measure> measures,
                               std::size_t before) {
  const auto numberOf = [&](auto at) { return before + (at - measures.begin()) + 2; };
  auto stored = [](const Measure& m) { return static_cast<std::uint32_t>(m.Time); };
  // One pass finds the first fall of either kind; a fall of the times
  // themselves anywhere is told before one of their low 32 bits.
  auto fall = std::adjacent_find(
      measures.begin(), measures.end(),
      [&](const Measure& a, const Measure& b) { return a.Time > b.Time || stored(a) > stored(b); });
  if (fall == measures.end()) return {};
  auto fallOfTimes = std::adjacent_find(
      fall, measures.end(), [](const Measure& a, const Measure& b) { return a.Time > b.Time; });
  if (fallOfTimes != measures.end()) {
    return platform::Errorf(
        "metric {}: time {} after {} at measure {}: times must not fall; not written", metricID,
        fallOfTimes[1].Time, fallOfTimes[0].Time, numberOf(fallOfTimes));
  }
  return platform::Errorf(
      "metric {}: time {} after {} at measure {}: kept in 32 bits as {} after {}; times must not "
      "fall; not written",
      metricID, fall[1].Time, fall[0].Time, numberOf(fall), stored(fall[1]), stored(fall[0]));
}

platform::Error writeSeries(const std::string& path, std::span<const Measure> measures) {
  auto [replacement, err] = platform::io::Replacement::Begin(path, 0666);
  if (err) return err;
  if (platform::Error werr = writeRecords(*replacement, measures)) return werr;
  return replacement->Commit();
}

}  // namespace prepare
