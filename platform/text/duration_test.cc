#include "platform/text/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace platform::text {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::int64_t maxNs = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minNs = std::numeric_limits<std::int64_t>::min();

TEST(ParseDurationTest, ReadsEveryUnitSequencesAndFractions) {
  struct Case {
    std::string_view s;
    nanoseconds want;
  } cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"0s", 0ns},
      {"7ns", 7ns},
      {"7us", 7us},
      {"7\xc2\xb5s", 7us},
      {"7\xce\xbcs", 7us},
      {"7ms", 7ms},
      {"7s", 7s},
      {"7m", 7min},
      {"7h", 7h},
      {"1m30s", 90s},
      {"2h45m", 165min},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"1s1s", 2s},  // a unit may come twice; the terms add up
      {"30s1m", 90s},
      {"1.5s", 1500ms},
      {"1.s", 1s},
      {".5s", 500ms},
      {"0.1s", 100ms},
      {"1.0000000001h", 1h + 360ns},
      {"0.333333333333333333333333h", 1'199'999'999'999ns},  // cut, not rounded
      // Below a nanosecond, but not zero: never read as zero.
      {"0.5ns", 1ns},
      {"0.999ns", 1ns},
      {"-0.5ns", -1ns},
      {"0.0000000001s", 1ns},
      {"0.0000000000000000000000001h", 1ns},  // past the digits a fraction keeps
      {"0.0ns0.1ns", 1ns},
      {"1.5ns", 1ns},  // cut, as above
      {"0.000s", 0ns},
      {"00.00h0ns", 0ns},
      {"007s", 7s},
      {"-1m30s", -90s},
      {"+5s", 5s},
      {"9223372036854775807ns", nanoseconds(maxNs)},
      {"-9223372036854775808ns", nanoseconds(minNs)},
      {"2562047h47m16.854775807s", nanoseconds(maxNs)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    std::optional<nanoseconds> got = ParseDuration(c.s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->count(), c.want.count());
  }
}

TEST(ParseDurationTest, RefusesMalformedAndOverlongSpans) {
  // 2562048h passes the limit in a single term, while in 2562047h47m16.854775808s each term fits
  // and only the sum is one too large.
  for (std::string_view s : {
           "",
           "-",
           "+",
           "1",      // no unit
           "10",     // only "0" goes without one
           "1m30",   // the last term without one
           "s",      // no number
           ".s",
           "1..5s",
           "1.5.s",
           "1sec",
           "1S",
           "1 s",
           " 1s",
           "1s ",
           "1d",
           "--1s",
           "1s-1s",
           "1\xc2s",  // half a micro sign
           "9223372036854775808ns",
           "-9223372036854775809ns",
           "2562048h",
           "2562047h47m16.854775808s",
           "99999999999999999999999999999999999999999s",
       }) {
    SCOPED_TRACE(s);
    std::optional<nanoseconds> got = ParseDuration(s);
    // The message is evaluated only when the check fails, so count() is read only from an optional
    // that holds a value.
    EXPECT_FALSE(got.has_value()) << got->count() << " ns";
  }
}

}  // namespace
}  // namespace platform::text
