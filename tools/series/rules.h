#pragma once

// Internal to the series program: what check finds wrong with one series file.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/series/counter.h"
#include "tools/series/series_file.h"

namespace series::internal {

// Series shorter than this are never exported.
inline constexpr std::size_t MinRecords = 1000;

// Problems of one file that are told in full; the rest are counted.
inline constexpr std::size_t MaxShownProblems = 10;

// The problems of one file: the first MaxShownProblems as text, the number
// of the others, so that a broken file of a million records costs a few lines.
class Findings {
 public:
  template <typename... Args>
  void Add(fmt::format_string<Args...> format, Args&&... args) {
    if (shown_.size() < MaxShownProblems) {
      shown_.push_back(fmt::format(format, std::forward<Args>(args)...));
    } else {
      ++more_;
    }
  }
  // Adds later's problems after these, as if each were added here.
  void Append(const Findings& later) {
    for (const std::string& p : later.shown_) Add("{}", p);
    more_ += later.more_;
  }
  bool Failed() const { return !shown_.empty(); }
  const std::vector<std::string>& Shown() const { return shown_; }
  std::size_t More() const { return more_; }

 private:
  std::vector<std::string> shown_;
  std::size_t more_ = 0;
};

// Checks the records of one series as they come, block by block, holding
// no more than the findings, and tells its problems, records counted from
// 1: a torn last record, fewer than MinRecords records, a time below the
// one before, and for a cumulative series what the export's correction
// rules out: a NaN, a first value below zero (leading negative values are
// dropped), and a value of zero or more below the last such value before it
// (negative values after the first are passed over, kept as they came).
class SeriesCheck {
 public:
  explicit SeriesCheck(bool cumulative) : cumulative_(cumulative) {}

  // The next records of the series, in order.
  void Add(std::span<const Record> records);
  // Adds the problems to findings once every record was given; tornBytes
  // are those of an incomplete last record. The problems of the whole file
  // come first, then those of records in record order.
  void Finish(std::size_t tornBytes, Findings& findings) const;

 private:
  void checkValue(double v);

  bool cumulative_;
  std::uint64_t count_ = 0;
  std::optional<std::uint32_t> lastTime_;
  CounterTrack counter_;  // the values that are not NaN
  Findings records_;
};

}  // namespace series::internal
