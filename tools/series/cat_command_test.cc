/*
 * Pins down the text of a single record by calling AppendRecordLine directly, without files or
 * streams. A table compares whole lines at the edges of the time and value ranges, and a random
 * run parses printed values again and compares their bits. Both get their text through the helper
 * line, which starts from an empty string.
 */
#include "tools/series/cat_command.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace series::internal {
namespace {

std::string line(std::uint32_t time, double value) {
  std::string out;
  AppendRecordLine(out, {time, value});
  return out;
}

TEST(AppendRecordLine, TimeInUtcAndSecondsValueInItsShortestForm) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::uint32_t time;
    double value;
    const char* want;
  } cases[] = {
      {1700000000, 42.5, "2023-11-14T22:13:20Z 1700000000 42.5\n"},
      {0, 0.0, "1970-01-01T00:00:00Z 0 0\n"},
      {0xffffffffu, -0.0, "2106-02-07T06:28:15Z 4294967295 -0\n"},
      {951782400, 0.1, "2000-02-29T00:00:00Z 951782400 0.1\n"},
      {1, 1e21, "1970-01-01T00:00:01Z 1 1e+21\n"},
      {2, 123456789012345680.0, "1970-01-01T00:00:02Z 2 1.2345678901234568e+17\n"},
      {3, std::numeric_limits<double>::denorm_min(), "1970-01-01T00:00:03Z 3 5e-324\n"},
      {4, std::numeric_limits<double>::max(), "1970-01-01T00:00:04Z 4 1.7976931348623157e+308\n"},
      {5, std::numeric_limits<double>::quiet_NaN(), "1970-01-01T00:00:05Z 5 nan\n"},
      {6, inf, "1970-01-01T00:00:06Z 6 inf\n"},
      {7, -inf, "1970-01-01T00:00:07Z 7 -inf\n"},
      {8, -3.0, "1970-01-01T00:00:08Z 8 -3\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line(c.time, c.value), c.want);
  }
  // Lines are appended.
  std::string two = "x\n";
  AppendRecordLine(two, {0, 1});
  EXPECT_EQ(two, "x\n1970-01-01T00:00:00Z 0 1\n");
}

// Every finite value printed reads back as the same double.
TEST(AppendRecordLine, ValuesReadBackBitForBit) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, not random numbers from a range, reach all exponents, both signs and
    // subnormals. About 1 pattern in 2048 is an infinity or a NaN and is skipped.
    const double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    const std::string l = line(0, v);
    // The value is the last field; the line feed kept after it merely ends strtod's parse.
    const std::string printed = l.substr(l.rfind(' ') + 1);
    const double back = std::strtod(printed.c_str(), nullptr);
    // Compared as bits because == would accept 0 for -0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << printed;
  }
}

}  // namespace
}  // namespace series::internal
