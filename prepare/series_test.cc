#include "prepare/series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace prepare {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The values that remain after correction; times number the input, so the
// test also sees which measures remain and that times are untouched.
struct Corrected {
  std::vector<std::int64_t> times;
  std::vector<double> values;
};

Corrected correct(const std::vector<double>& values) {
  std::vector<Measure> measures;
  for (std::size_t i = 0; i < values.size(); i++) {
    measures.push_back({static_cast<std::int64_t>(i), values[i]});
  }
  std::span<Measure> rest = correctToMonotonic(measures);
  if (!rest.empty()) {
    EXPECT_EQ(rest.data() + rest.size(), measures.data() + measures.size()) << "not a tail";
  }
  Corrected c;
  for (const Measure& m : rest) {
    c.times.push_back(m.Time);
    c.values.push_back(m.Value);
  }
  return c;
}

// Equal when both are NaN, else bit for bit.
bool sameValue(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (std::signbit(a) == std::signbit(b) && a == b);
}

TEST(CorrectToMonotonicTest, Table) {
  struct Case {
    const char* name;
    std::vector<double> in;
    std::int64_t firstTime;  // of the first remaining measure
    std::vector<double> want;
  } cases[] = {
      {"empty", {}, 0, {}},
      {"resets", {5, 10, 3, 8, 2, 7}, 0, {5, 10, 13, 18, 20, 25}},
      {"an equal value is no reset", {5, 10, 10, 12}, 0, {5, 10, 10, 12}},
      {"a later negative is passed over", {5, 10, -1, 3}, 0, {5, 10, -1, 13}},
      {"a fall to zero is a reset", {5, 10, 0, 4}, 0, {5, 10, 10, 14}},
      {"leading negatives dropped", {-2, -1, 4, 6, 1}, 2, {4, 6, 7}},
      {"only negatives", {-3, -1}, 0, {}},
      {"the first value is never changed", {0, 3, 1}, 0, {0, 3, 4}},
      {"a reset to the same base twice", {4, 1, 1, 0}, 0, {4, 5, 5, 5}},
      {"negative zero is not negative", {-0.0, 2, 1}, 0, {-0.0, 2, 3}},
      {"NaN first starts no leading run", {nan, -1, 3, 1}, 0, {nan, -1, 3, 4}},
      {"NaN does not end a leading run", {-1, nan, -2, 5}, 3, {5}},
      {"NaN after the start becomes the previous value", {5, nan, 3, 2}, 0, {5, nan, 3, 5}},
      {"NaN after a reset", {5, 1, nan, 2}, 0, {5, 6, nan, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Corrected got = correct(c.in);
    ASSERT_EQ(got.values.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(got.times[i], c.firstTime + static_cast<std::int64_t>(i));
      EXPECT_TRUE(sameValue(got.values[i], c.want[i]))
          << "value " << i << ": " << got.values[i] << ", want " << c.want[i];
    }
  }
}

TEST(CheckTimesRiseTest, NamesTheFirstFall) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    const char* want;  // the error's text; empty for none
  } cases[] = {
      {"empty", {}, ""},
      {"one", {5}, ""},
      {"rising", {-4, 0, 7, std::int64_t{1} << 40}, ""},
      {"equal times", {3, 3, 3, 4, 4}, ""},
      {"a fall at the second measure",
       {60, 0},
       "metric 10001: time 0 after 60 at measure 2: times must not fall; not written"},
      {"the first of two falls",
       {1, 5, 5, 4, 9, 2},
       "metric 10001: time 4 after 5 at measure 4: times must not fall; not written"},
      {"a fall that the low 32 bits would hide",
       {(std::int64_t{1} << 32) + 1, 2},
       "metric 10001: time 2 after 4294967297 at measure 2: times must not fall; not written"},
      {"below zero",
       {0, -1},
       "metric 10001: time -1 after 0 at measure 2: times must not fall; not written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Measure> measures;
    for (std::int64_t t : c.times) measures.push_back({t, 1.5});
    EXPECT_EQ(checkTimesRise(10001, measures).Text(), c.want);
  }
}

TEST(SeriesPathTest, DirectoryByTypeAndNameByIdentifierAndDigits) {
  struct Case {
    AppendTask task;
    const char* want;
  } cases[] = {
      {{10001, MetricTypeCumulative, 2}, "cumulative/10001.2"},
      {{10001, MetricTypeInstant, 0}, "instant/10001.0"},
      {{4294967295u, static_cast<MetricType>(7), 255}, "instant/4294967295.255"},
      {{0, static_cast<MetricType>(0), 0}, "instant/0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(seriesPath(c.task), c.want);
}

}  // namespace
}  // namespace prepare
