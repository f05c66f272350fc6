// End-to-end tests of prepare under faults: the server killed in the middle
// of an export (on a server of the test's own), and a series file that cannot
// be written.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "tests/testing/prepare_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::sql::testing::PrivateServer;
using tests::testing::AddMetric;
using tests::testing::Child;
using tests::testing::CreateSchema;
using tests::testing::ExpectStdout;
using tests::testing::Exports;
using tests::testing::Generated;
using tests::testing::LogEntries;
using tests::testing::Monotonic;
using tests::testing::Outcome;
using tests::testing::PrepareTest;
using tests::testing::ReadFile;
using tests::testing::Series;
using tests::testing::TestDatabase;
using tests::testing::WrittenLines;

class PrepareFaultTest : public PrepareTest {};

// A counter reset every 7000 measures, after a negative start; and values
// that go up and down.
double Counter(int i) { return i < 2 ? -1.0 : (i % 7000) * 0.75; }
double Wavy(int i) { return (i % 13 - 6) * 2.5 + i * 0.001; }

// The number of lines of text that stand alone (end in a line feed).
std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The metric of an entry "listMeasures(ID): ...", else -1.
std::int64_t FailedMetric(std::string_view entry) {
  constexpr std::string_view head = "listMeasures(";
  std::int64_t id = -1;
  if (!entry.starts_with(head)) return -1;
  auto [end, ec] = std::from_chars(entry.data() + head.size(), entry.data() + entry.size(), id);
  if (ec != std::errc() || !std::string_view(end, entry.data() + entry.size()).starts_with("): ")) {
    return -1;
  }
  return id;
}

TEST_F(PrepareFaultTest, ServerKilledDuringExport) {
  PrivateServer srv;
  TestDatabase db(srv.Addr());
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  constexpr int kMetrics = 40;
  std::map<std::int64_t, Series> data;  // as the files should hold it
  std::map<std::int64_t, bool> cumulative;
  for (int i = 0; i < kMetrics; ++i) {
    const std::int64_t id = 1000 + i;
    cumulative[id] = i % 2 == 0;
    Series s = Generated(20000, cumulative[id] ? Counter : Wavy, 1700000000 + i);
    AddMetric(db, id, {2, cumulative[id] ? 3 : 8}, s);
    data[id] = cumulative[id] ? Monotonic(s) : s;
  }
  ASSERT_FALSE(HasFailure());

  Child child(PrepareCommand(db.DSN()));
  ASSERT_TRUE(child.Started());
  // Once the first few series are out, prepare is held while the server is
  // killed, so that the fault finds most of the export still to do.
  const fs::path out = root() / "stdout";
  while (LineCount(ReadFile(out)) < 4 && !child.Ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(child.Ended()) << "prepare ended before the fault:\n" << ReadFile(out);
  child.Signal(SIGSTOP);
  srv.Kill();
  child.Signal(SIGCONT);
  Outcome o;
  o.status = child.Wait(std::chrono::seconds(60));
  o.out = ReadFile(out);
  o.err = ReadFile(root() / "stderr");

  EXPECT_EQ(o.status, 0);
  const auto written = WrittenLines(o.out);
  std::set<std::int64_t> failed;
  for (const std::string& entry : LogEntries(o.err)) {
    std::int64_t id = FailedMetric(entry);
    if (!data.count(id) || !failed.insert(id).second) {
      ADD_FAILURE() << "unexpected log entry: " << entry;
    }
  }
  Exports want;
  for (const auto& [id, count] : written) {
    EXPECT_FALSE(failed.count(id)) << "metric " << id << " written and failed";
    ASSERT_TRUE(data.count(id)) << "metric " << id << " written, not in the catalogue";
    want.Add(id, 2, cumulative[id], data[id]);
  }
  EXPECT_EQ(written.size() + failed.size(), data.size()) << o.out << o.err;
  EXPECT_GE(written.size(), 3u);
  EXPECT_GE(failed.size(), 1u) << "the fault cut no query short";
  ExpectStdout(o.out, kMetrics, want.Lines());
  ExpectFiles(want);
}

TEST_F(PrepareFaultTest, SeriesFileOnFullDevice) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Series counter = Generated(3000, Counter), wavy = Generated(1000, Wavy);
  AddMetric(db, 61, {2, 1}, counter);
  AddMetric(db, 62, {2, 5}, counter);
  AddMetric(db, 63, {0, 8}, wavy);
  fs::create_symlink("/dev/full", work() / "cumulative" / "61.2");
  Exports want;
  want.Add(62, 2, true, Monotonic(counter));
  want.Add(63, 0, false, wavy);

  Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(LogEntries(o.err),
            std::multiset<std::string>{"write cumulative/61.2: no space left on device"});
  ExpectStdout(o.out, 3, want.Lines());
  auto cumulativeFiles = Files("cumulative");
  EXPECT_EQ(cumulativeFiles["61.2"], "-> /dev/full");
  fs::remove(work() / "cumulative" / "61.2");
  ExpectFiles(want);
}

}  // namespace
