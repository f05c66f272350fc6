/*
 * Produces the measures of one metric, the same ones each time for the same Metric. The
 * constructor draws the starting state from seriesSeed, and each Next draws a time and then a
 * value. All draws share rng_, so adding, removing or reordering one changes the numbers after it.
 * Values are kept as whole ticks and divided by scale_ only on output.
 */
#include "tools/ledra/series.h"

#include <algorithm>
#include <cmath>

namespace ledra {
namespace {

constexpr std::int64_t firstTime = 1'700'000'000;
constexpr std::int64_t step = 60;

}  // namespace

Series::Series(const Metric& m) : metric_(m), rng_(m.seriesSeed) {
  for (std::int64_t d = 0; d < m.fracDigits; ++d) scale_ *= 10;
  auto ticks = [this](double value) { return std::llround(value * scale_); };
  slot_ = firstTime + rng_.Between(0, 86'399);
  if (m.cumulative) {
    ticks_ = rng_.Chance(0.3) ? 0 : ticks(rng_.Unit() * 1e6);
    // Favours slow counters: a draw of 0.5 gives 99, while the top is just under 9999.
    step_ = ticks(std::pow(10.0, rng_.Unit() * 4) - 1);
    resetChance_ = rng_.Chance(0.7) ? 1.0 / static_cast<double>(rng_.Between(200, 3000)) : 0;
    missedChance_ = rng_.Chance(0.15) ? 1.0 / 500 : 0;
    if (m.resetEvery > 0) {
      // A counter that is to fall back at its scheduled resets must grow.
      step_ = std::max<std::int64_t>(step_, 1);
      ticks_ = std::max(ticks_, step_);
    }
  } else {
    ticks_ = ticks(rng_.Unit() * 10'100 - 100);
    step_ = rng_.Chance(0.1) ? 0 : ticks(rng_.Unit() * 50);
  }
}

bool Series::Next(Measure* out) {
  if (index_ == metric_.measures) return false;
  out->tm = nextTime();
  std::int64_t ticks = metric_.cumulative ? cumulativeTicks() : instantTicks();
  out->value = static_cast<double>(ticks) / scale_;
  ++index_;
  return true;
}

std::int64_t Series::nextTime() {
  // The offset stays below step, so times strictly increase: at worst 29 is followed by 60, still
  // 31 apart.
  std::int64_t tm = slot_ + rng_.Between(0, 29);
  slot_ += step;
  if (rng_.Chance(0.002)) slot_ += step * rng_.Between(1, 240);
  return tm;
}

std::int64_t Series::cumulativeTicks() {
  if (index_ < metric_.leadingNegatives) return -rng_.Between(1, 100 * std::llround(scale_));
  if (index_ == metric_.leadingNegatives) return ticks_;
  const std::int64_t counted = index_ - metric_.leadingNegatives;
  const bool scheduledReset = metric_.resetEvery > 0 && counted % metric_.resetEvery == 0;
  // Returns -1 without touching ticks_, so the next measure carries on from the old count. A
  // scheduled reset is never replaced by this.
  if (!scheduledReset && rng_.Chance(missedChance_)) return -std::llround(scale_);
  if (scheduledReset) {
    ticks_ = 0;
  } else if (rng_.Chance(resetChance_)) {
    ticks_ = rng_.Chance(0.3) ? 0 : rng_.Between(0, 3 * step_);
  } else {
    ticks_ += rng_.Between(0, 2 * step_);
  }
  return ticks_;
}

std::int64_t Series::instantTicks() {
  if (index_ > 0) ticks_ += rng_.Between(-step_, step_);
  return ticks_;
}

}  // namespace ledra
