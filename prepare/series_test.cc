#include "prepare/series.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/testkit/file_size_limit.h"
#include "platform/testkit/scratch_dir.h"

namespace prepare {
namespace {

namespace fs = std::filesystem;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The values that remain after correction; times number the input, so the
// test also sees which measures remain and that times are untouched.
struct Corrected {
  std::vector<std::int64_t> times;
  std::vector<double> values;
};

// Gives the measures their index as time, runs the correction in place and splits the result into
// times and values.
Corrected correct(const std::vector<double>& values) {
  std::vector<Measure> measures;
  for (std::size_t i = 0; i < values.size(); i++) {
    measures.push_back({static_cast<std::int64_t>(i), values[i]});
  }
  std::span<Measure> rest = correctToMonotonic(measures);
  if (!rest.empty()) {
    // Comparing end pointers shows that the result is a view into the input's own storage reaching
    // to its last measure, not a copy or a shortened piece.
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
  // Plain equality would not do: it holds for 0.0 and -0.0, and fails for a NaN against itself.
  // The payloads of two NaNs are not compared.
  return (std::isnan(a) && std::isnan(b)) || (std::signbit(a) == std::signbit(b) && a == b);
}

// Two rows worth tracing: in 5, 10, -1, 3 the -1 is skipped and 10 stays the previous value, so
// the 3 counts as a reset and becomes 13. In 4, 1, 1, 0 the base is 4 at the first 1 and 5 at the
// 0, so the last three values are 5.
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
    // Fatal on a mismatch, because the loop below indexes both lists up to the wanted size.
    ASSERT_EQ(got.values.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); i++) {
      // What remains is an unbroken tail, so its times count up from firstTime: -2, -1, 4, 6, 1
      // loses two measures and keeps times 2, 3 and 4.
      EXPECT_EQ(got.times[i], c.firstTime + static_cast<std::int64_t>(i));
      EXPECT_TRUE(sameValue(got.values[i], c.want[i]))
          << "value " << i << ": " << got.values[i] << ", want " << c.want[i];
    }
  }
}

// The expected texts pin which of the two comparisons reports. 2^32 + 1 before 2 is 1 before 2 in
// the low bits, so the full comparison has to catch it; -4 before 0 rises in full but is
// 4294967292 before 0 in 32 bits, so the second one does.
TEST(CheckTimesRiseTest, NamesTheFirstFall) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    const char* want;  // the error's text; empty for none
  } cases[] = {
      {"empty", {}, ""},
      {"one", {5}, ""},
      {"rising, and so are their low 32 bits",
       {0, 7, (std::int64_t{1} << 32) + 8, (std::int64_t{1} << 40) + 9},
       ""},
      {"all below zero", {-4, -3, -3}, ""},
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
      {"rising from below zero, which the low 32 bits turn into a fall",
       {-4, 0},
       "metric 10001: time 0 after -4 at measure 2: kept in 32 bits as 0 after 4294967292; "
       "times must not fall; not written"},
      {"rising across 2^32",
       {5, 4294967295, 4294967296},
       "metric 10001: time 4294967296 after 4294967295 at measure 3: kept in 32 bits as 0 after "
       "4294967295; times must not fall; not written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Measure> measures;
    // The value is the same throughout, as the check looks at times alone.
    for (std::int64_t t : c.times) measures.push_back({t, 1.5});
    EXPECT_EQ(checkTimesRise(10001, measures).Text(), c.want);
  }
}

// Measures counted in the metric's rows, after those that came ahead.
TEST(CheckTimesRiseTest, CountsMeasuresAfterTheOnesAhead) {
  const std::vector<Measure> measures{{9, 1}, {10, 1}, {8, 1}};
  EXPECT_EQ(checkTimesRise(7, measures, 4).Text(),
            "metric 7: time 8 after 10 at measure 7: times must not fall; not written");
}

// The types 7 and 0 are not declared kinds; they pin the fallback to instant/. The digits are a
// one-byte integer and must come out as a number, not as a character.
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

// The bytes given, as written down in a test.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Two digits per byte, so a failed comparison prints readable text and position n in it belongs to
// byte n / 2.
std::string hex(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

// Builds a double from an exact bit pattern, which is how the tables get NaN payloads and values
// with eight distinct bytes.
double fromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// A private folder for the series files of one test.
class WriteSeriesTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running; with an empty dir_, path() would be a
  // file in the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  std::string path() const { return (dir_ / "7.2").string(); }
  std::string fileBytes() const {
    std::ifstream in(path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Lists whatever is in the folder, so a temporary file left by a write would show up beside 7.2.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      all.push_back(entry.path().filename().string());
    }
    return all;
  }

  // Must stay declared before dir_, which is initialised from it.
  platform::testkit::ScratchDir scratch_{"series_test"};
  fs::path dir_ = scratch_.path();
};

TEST_F(WriteSeriesTest, RecordsAreTimeThenValueLittleEndianBitForBit) {
  struct Case {
    const char* name;
    Measure measure;
    std::string want;
  } cases[] = {
      {"zero", {0, 0.0}, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"byte order",
       {0x01020304, fromBits(0x0123456789abcdef)},
       bytes({0x04, 0x03, 0x02, 0x01, 0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01})},
      {"one and a half", {1, 1.5}, bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f})},
      {"the largest time, negative zero",
       {4294967295, -0.0},
       bytes({0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0x80})},
      {"a time above 32 bits keeps its low bits, quiet NaN",
       {(std::int64_t{1} << 32) + 5, std::numeric_limits<double>::quiet_NaN()},
       bytes({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x7f})},
      {"a negative time, negative infinity",
       {-1, -std::numeric_limits<double>::infinity()},
       bytes({0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0xf0, 0xff})},
      {"the smallest subnormal",
       {2, std::numeric_limits<double>::denorm_min()},
       bytes({2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
      {"the largest subnormal",
       {3, fromBits(0x000fffffffffffff)},
       bytes({3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f, 0})},
      {"a negative signalling NaN keeps its payload",
       {4, fromBits(0xfff0000000000001)},
       bytes({4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xf0, 0xff})},
  };
  std::vector<Measure> all;
  std::string wantAll;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.want.size(), SeriesRecordSize);
    ASSERT_FALSE(writeSeries(path(), std::vector<Measure>{c.measure}));
    EXPECT_EQ(hex(fileBytes()), hex(c.want));
    all.push_back(c.measure);
    wantAll += c.want;
  }
  // Together: one record after the other, in the order given, nothing else.
  ASSERT_FALSE(writeSeries(path(), all));
  EXPECT_EQ(hex(fileBytes()), hex(wantAll));
}

// More records than one buffer holds, so that records straddle the points
// where the buffer is handed on.
std::vector<Measure> longSeries() {
  // 1000 records make 12000 bytes. With a buffer of 4096 bytes the first boundary falls after 341
  // records and 4 bytes, between a time and its value, and the second, at 8192, inside a value.
  std::vector<Measure> measures;
  for (std::int64_t i = 0; i < 1000; i++) {
    measures.push_back(
        {0x10000 * i + i, fromBits(0x0102030405060708 * static_cast<std::uint64_t>(i + 1))});
  }
  return measures;
}

TEST_F(WriteSeriesTest, ALongSeriesIsWrittenWholeAndReplacesALongerFile) {
  std::ofstream(path(), std::ios::binary) << std::string(20000, 'x');
  const std::vector<Measure> measures = longSeries();
  ASSERT_FALSE(writeSeries(path(), measures));
  const std::string got = fileBytes();
  ASSERT_EQ(got.size(), measures.size() * SeriesRecordSize);
  for (std::size_t i = 0; i < measures.size(); i++) {
    const auto time = static_cast<std::uint32_t>(measures[i].Time);
    const auto value = std::bit_cast<std::uint64_t>(measures[i].Value);
    std::string want;
    for (int b = 0; b < 4; b++) want.push_back(static_cast<char>(time >> (8 * b)));
    for (int b = 0; b < 8; b++) want.push_back(static_cast<char>(value >> (8 * b)));
    ASSERT_EQ(hex(got.substr(i * SeriesRecordSize, SeriesRecordSize)), hex(want)) << "record " << i;
  }
  EXPECT_EQ(names(), std::vector<std::string>{"7.2"});
}

TEST_F(WriteSeriesTest, NoMeasuresGiveAnEmptyFile) {
  std::ofstream(path(), std::ios::binary) << "earlier";
  ASSERT_FALSE(writeSeries(path(), {}));
  EXPECT_TRUE(fs::exists(path()));
  EXPECT_EQ(fileBytes(), "");
}

// A disk that fills up as the records go out, or as the last of them are
// flushed: the earlier file stays whole and no new file is left beside it.
TEST_F(WriteSeriesTest, AFailedWriteLeavesTheEarlierFile) {
  const std::vector<Measure> measures = longSeries();  // 12000 bytes
  for (rlim_t limit : {rlim_t{0}, rlim_t{5000}, rlim_t{8192}}) {
    SCOPED_TRACE(limit);
    std::ofstream(path(), std::ios::binary) << "earlier";
    platform::Error err;
    {
      platform::io::testkit::FileSizeLimit full(limit);
      err = writeSeries(path(), measures);
    }
    EXPECT_EQ(err.Text(), "write " + path() + ": file too large");
    EXPECT_EQ(fileBytes(), "earlier");
    EXPECT_EQ(names(), std::vector<std::string>{"7.2"});
  }
}

TEST_F(WriteSeriesTest, AMissingFolderIsAnErrorNamingThePath) {
  const std::string missing = (dir_ / "cumulative" / "7.2").string();
  EXPECT_EQ(writeSeries(missing, longSeries()).Text(),
            "open " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace prepare
