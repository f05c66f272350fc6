#include "tools/series/counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace series {
namespace {

using Kind = CounterTrack::Kind;

// The kinds of a series' values, one letter each: L leading, G gap, R
// reading, S restart (with the reading before it after a colon).
std::string kinds(const std::vector<double>& values) {
  CounterTrack track;
  std::string out;
  for (double v : values) {
    const auto [kind, last] = track.Next(v);
    out += "LGRS"[static_cast<int>(kind)];
    if (kind == Kind::Restart) out.append(":").append(std::to_string(static_cast<int>(last)));
  }
  return out;
}

TEST(CounterTrackTest, Table) {
  const double nan = std::nan("");
  struct Case {
    std::vector<double> values;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{1, 2, 2, 5}, "RRRR"},
      {{5, 3, 4, 1}, "RS:5RS:4"},
      {{-1, -2, 0, 3}, "LLRR"},
      {{1, -1, 0}, "RGS:1"},  // a gap is passed over, not a reading
      {{4, -1, 5}, "RGR"},
      {{nan, 1}, "RR"},       // a NaN starts no leading run...
      {{-1, nan, 2}, "LLR"},  // ...nor ends one
      {{3, nan, 1}, "RRR"},   // nothing is below a NaN
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    EXPECT_EQ(kinds(c.values), c.want);
  }
}

}  // namespace
}  // namespace series
