#pragma once

// Internal to the series program: what check finds wrong with one series file.

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tools/series/series_file.h"

namespace series::internal {

// Series shorter than this are never exported.
inline constexpr std::size_t minRecords = 1000;

// Problems of one file that are told in full; the rest are counted.
inline constexpr std::size_t maxShownProblems = 10;

// The problems of one file: the first maxShownProblems as text, the number
// of the others, so that a broken file of a million records costs a few lines.
class Findings {
 public:
  template <typename... Args>
  void Add(fmt::format_string<Args...> format, Args&&... args) {
    if (shown_.size() < maxShownProblems) {
      shown_.push_back(fmt::format(format, std::forward<Args>(args)...));
    } else {
      ++more_;
    }
  }
  bool Failed() const { return !shown_.empty(); }
  const std::vector<std::string>& Shown() const { return shown_; }
  std::size_t More() const { return more_; }

 private:
  std::vector<std::string> shown_;
  std::size_t more_ = 0;
};

// Adds the problems of a file's contents, records counted from 1: a torn
// last record, fewer than minRecords records, a time below the one before,
// and for a cumulative series what the export's correction rules out: a
// NaN, a first value below zero (leading negative values are dropped), and
// a value of zero or more below the last such value before it (negative
// values after the first are passed over, kept as they came).
void CheckContents(const Contents& contents, bool cumulative, Findings& findings);

}  // namespace series::internal
