#pragma once

// The measures of one metric, made one at a time from its series seed.
//
// Times are Unix seconds from 2023-11-14, one measure a minute with up to
// half a minute of jitter and now and then a gap of hours, so they always
// ascend. Values are whole multiples of 10^-fracDigits. A cumulative series
// starts with its leading negative values, then counts up from its start
// value, falls back to near 0 at counter resets (drawn ones, and for a
// metric with resetEvery to 0 at every multiple of it) and counts up again;
// some have a lone -1 (a missed reading) here and there. An instant series
// wanders around a level, which may be below 0.

#include <cstdint>

#include "tools/ledra/catalogue.h"
#include "tools/ledra/random.h"

namespace ledra {

struct Measure {
  std::int64_t tm = 0;
  double value = 0;
};

class Series {
 public:
  explicit Series(const Metric& m);

  // The next measure; false after the last one.
  bool Next(Measure* out);

 private:
  std::int64_t nextTime();
  std::int64_t cumulativeTicks();
  std::int64_t instantTicks();

  Metric metric_;
  Rng rng_;
  double scale_ = 1;  // 10^fracDigits: ticks per unit of value
  std::int64_t index_ = 0;
  std::int64_t slot_ = 0;   // the minute of the next measure
  std::int64_t ticks_ = 0;  // the counter, or the instant value
  std::int64_t step_ = 0;   // the mean increase of a counter, the spread of an instant value
  double resetChance_ = 0;
  double missedChance_ = 0;
};

}  // namespace ledra
