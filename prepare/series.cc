#include "prepare/series.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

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
  const char* dir = task.MetricType == MetricTypeCumulative ? "cumulative/" : "instant/";
  return fmt::format("{}{}.{}", dir, task.MetricID, task.FracDigits);
}

namespace {

// A decimal number of ASCII digits without a sign or a leading zero, at
// most max.
std::optional<std::uint64_t> plainNumber(std::string_view text, std::uint64_t max) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n > max) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::uint32_t> seriesFileID(std::string_view fileName) {
  const std::size_t dot = fileName.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto id = plainNumber(fileName.substr(0, dot), std::numeric_limits<std::uint32_t>::max());
  auto digits = plainNumber(fileName.substr(dot + 1), std::numeric_limits<std::uint8_t>::max());
  if (!id || !digits) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

std::vector<std::string> standingSeriesFiles() {
  std::vector<std::string> paths;
  for (const char* folder : {"cumulative", "instant"}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (seriesFileID(name)) paths.push_back(fmt::format("{}/{}", folder, name));
    }
  }
  return paths;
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
  if (rest.empty()) return rest;
  double prevValue = rest.front().Value;
  double baseValue = 0;
  for (Measure& m : rest.subspan(1)) {
    const double v = m.Value;
    if (v < 0) continue;
    if (prevValue > v) baseValue += prevValue;
    if (baseValue > 0) m.Value = baseValue + v;
    prevValue = v;
  }
  return rest;
}

platform::Error checkTimesRise(std::uint32_t metricID, std::span<const Measure> measures,
                               std::size_t before) {
  const auto numberOf = [&](auto at) { return before + (at - measures.begin()) + 2; };
  auto fall =
      std::adjacent_find(measures.begin(), measures.end(),
                         [](const Measure& a, const Measure& b) { return a.Time > b.Time; });
  if (fall != measures.end()) {
    return platform::Errorf(
        "metric {}: time {} after {} at measure {}: times must not fall; not written", metricID,
        fall[1].Time, fall[0].Time, numberOf(fall));
  }
  auto stored = [](const Measure& m) { return static_cast<std::uint32_t>(m.Time); };
  fall =
      std::adjacent_find(measures.begin(), measures.end(),
                         [&](const Measure& a, const Measure& b) { return stored(a) > stored(b); });
  if (fall == measures.end()) return {};
  return platform::Errorf(
      "metric {}: time {} after {} at measure {}: kept in 32 bits as {} after {}; times must not "
      "fall; not written",
      metricID, fall[1].Time, fall[0].Time, numberOf(fall), stored(fall[1]),
      stored(fall[0]));
}

platform::Error WriteSeries(const std::string& path, std::span<const Measure> measures) {
  auto [replacement, err] = platform::io::Replacement::Begin(path, 0666);
  if (err) return err;
  platform::io::BufferedWriter buffered(*replacement, bufferSize);
  if (platform::Error werr = writeRecords(buffered, measures)) return werr;
  if (platform::Error ferr = buffered.Flush()) return ferr;
  return replacement->Commit();
}

}  // namespace prepare
