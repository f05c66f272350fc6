#include "tools/series/counter.h"

namespace series {

CounterTrack::Step CounterTrack::Next(double v) {
  const bool first = !started_;
  started_ = true;
  if (!reading_) {
    if (first ? v < 0 : !(v >= 0)) return {Kind::Leading, 0};
    reading_ = true;
    last_ = v;
    return {Kind::Reading, 0};
  }
  if (v < 0) return {Kind::Gap, 0};
  const double before = last_;
  last_ = v;
  return before > v ? Step{Kind::Restart, before} : Step{Kind::Reading, 0};
}

}  // namespace series
