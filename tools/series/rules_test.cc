#include "tools/series/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <limits>
#include <string>
#include <vector>

namespace series::internal {
namespace {

using Lines = std::vector<std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// MinRecords records, times rising by 60 from 1000 and values by 1 from 0,
// with the records at the given indexes (from 0) replaced.
Contents series(std::vector<std::pair<std::size_t, Record>> changes = {}) {
  Contents c;
  for (std::uint32_t i = 0; i < MinRecords; ++i) c.Records.push_back({1000 + 60 * i, 1.0 * i});
  for (const auto& [i, r] : changes) c.Records[i] = r;
  return c;
}

// The problems of c given to a SeriesCheck in blocks of `block` records.
Lines checkInBlocks(const Contents& c, bool cumulative, std::size_t block) {
  SeriesCheck check(cumulative);
  const std::span<const Record> all(c.Records);
  for (std::size_t i = 0; i < all.size(); i += block) {
    check.Add(all.subspan(i, std::min(block, all.size() - i)));
  }
  Findings f;
  check.Finish(c.TornBytes, f);
  Lines got = f.Shown();
  if (f.More() > 0) got.push_back("more: " + std::to_string(f.More()));
  return got;
}

// The problems of c, the same whether its records come one by one, in odd
// blocks or all at once.
Lines check(const Contents& c, bool cumulative) {
  const Lines whole = checkInBlocks(c, cumulative, std::max<std::size_t>(c.Records.size(), 1));
  for (std::size_t block : {1, 7, 4096}) {
    EXPECT_EQ(checkInBlocks(c, cumulative, block), whole) << "in blocks of " << block;
  }
  return whole;
}

TEST(SeriesCheck, FindsEachProblemAtItsRecord) {
  Contents torn = series();
  torn.TornBytes = 5;
  Contents shortOne = series();
  shortOne.Records.resize(MinRecords - 1);
  struct Case {
    const char* name;
    Contents contents;
    Lines cumulative;  // problems as a cumulative series
    Lines instant;     // and as an instant one
  } cases[] = {
      {"good", series(), {}, {}},
      {"equal times and values", series({{5, {1240, 4}}}), {}, {}},
      {"torn",
       torn,
       {"torn last record: 5 bytes after 1000 whole records (size not a multiple of 12)"},
       {"torn last record: 5 bytes after 1000 whole records (size not a multiple of 12)"}},
      {"short",
       shortOne,
       {"999 records: fewer than 1000 (the export skips shorter series)"},
       {"999 records: fewer than 1000 (the export skips shorter series)"}},
      {"empty",
       Contents{},
       {"0 records: fewer than 1000 (the export skips shorter series)"},
       {"0 records: fewer than 1000 (the export skips shorter series)"}},
      {"time falls",
       series({{7, {1000, 7}}}),
       {"record 8: time 1000 after 1360: times must not fall"},
       {"record 8: time 1000 after 1360: times must not fall"}},
      {"value falls",
       series({{10, {1600, 8.5}}}),
       {"record 11: value 8.5 after 9: a cumulative series must not fall"},
       {}},
      {"value falls by the least step",
       series({{10, {1600, std::nextafter(9.0, 0.0)}}}),
       {"record 11: value 8.999999999999998 after 9: a cumulative series must not fall"},
       {}},
      {"NaN, then the value before it counts",
       series({{3, {1180, nan}}, {4, {1240, 1.5}}}),
       {"record 4: value is NaN", "record 5: value 1.5 after 2: a cumulative series must not fall"},
       {}},
      {"negative value after the start is passed over", series({{20, {2200, -7}}}), {}, {}},
      {"negative first value",
       series({{0, {1000, -1}}}),
       {"record 1: value -1 below zero: leading negatives are dropped"},
       {}},
      {"negative zero is no fall", series({{0, {1000, -0.0}}, {1, {1060, 0.0}}}), {}, {}},
      {"infinity then a finite value",
       series({{998, {60880, INFINITY}}}),
       {"record 1000: value 999 after inf: a cumulative series must not fall"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.contents, true), c.cumulative);
    EXPECT_EQ(check(c.contents, false), c.instant);
  }
}

// A counter that was never corrected falls at every reset: the first
// problems in record order are shown, the others counted.
TEST(SeriesCheck, ShowsTheFirstProblemsInRecordOrderAndCountsTheRest) {
  Contents c;
  for (std::uint32_t i = 0; i < 50000; ++i)
    c.Records.push_back({i % 4000 == 3999 ? 0 : i, 1.0 * (i % 100)});
  const Lines got = check(c, true);
  ASSERT_EQ(got.size(), MaxShownProblems + 1);
  EXPECT_EQ(got[0], "record 101: value 0 after 99: a cumulative series must not fall");
  EXPECT_EQ(got[9], "record 1001: value 0 after 99: a cumulative series must not fall");
  // 499 falls of the value, 12 of the time (records 4000, 8000, ...).
  EXPECT_EQ(got[10], "more: " + std::to_string(499 + 12 - 10));
}

// The problems of the whole file come first and take their place among the
// ones shown, although they are known only at its end.
TEST(SeriesCheck, FileProblemsComeFirstAmongTheShown) {
  Contents c;
  for (std::uint32_t i = 0; i < 500; ++i) c.Records.push_back({i, 1.0 * (i % 25)});
  c.TornBytes = 3;
  const Lines got = check(c, true);
  ASSERT_EQ(got.size(), MaxShownProblems + 1);
  EXPECT_EQ(got[0], "torn last record: 3 bytes after 500 whole records (size not a multiple of 12)");
  EXPECT_EQ(got[1], "500 records: fewer than 1000 (the export skips shorter series)");
  EXPECT_EQ(got[2], "record 26: value 0 after 24: a cumulative series must not fall");
  EXPECT_EQ(got[9], "record 201: value 0 after 24: a cumulative series must not fall");
  EXPECT_EQ(got[10], "more: " + std::to_string(19 + 2 - 10));
}

}  // namespace
}  // namespace series::internal
