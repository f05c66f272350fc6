// The whole chain, as the demo runs it: a generated sample source database
// on the test server, prepare exporting it, the stand-in vantor server
// serving that export (-series), and play against the stand-in. What play
// prints of metric 10001 must be the database's rows, corrected as the
// export corrects a counter, in play's own form and time zone.

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kest/db/db.h"
#include "platform/sql/mariadb/mariadb.h"
#include "prepare/catalogue.h"
#include "tests/testkit/prepare_fixture.h"
#include "tools/ledra/generator.h"

namespace {

namespace fs = std::filesystem;
using platform::testkit::Child;
using platform::testkit::Command;
using platform::testkit::InheritedEnv;
using platform::testkit::Outcome;
using platform::testkit::ReadFile;
using platform::testkit::WriteFile;
using ::testing::MatchesRegex;
using tests::testkit::Monotonic;
using tests::testkit::Series;
using tests::testkit::TestDatabase;

constexpr std::int64_t metricID = 10001;
constexpr std::size_t shown = 15;
// A zone half an hour off the hour and behind UTC, so that play's times
// differ from UTC in their minutes and, late in the day, in their date.
constexpr std::string_view playZone = "<-0330>3:30";
constexpr std::int64_t playZoneOffset = -(3 * 3600 + 30 * 60);

std::vector<std::string> sanitizerEnv() {
  return InheritedEnv({"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"});
}

// Fills db with ledra-gen's sample of that shape.
void loadSample(TestDatabase& db, const ledra::Options& options) {
  auto [summary, err] = ledra::Generate(options, [&db](std::string_view statement) {
    db.Exec(statement);
    return ::testing::Test::HasFatalFailure() ? platform::NewError("statement failed")
                                              : platform::Error{};
  });
  ASSERT_FALSE(err) << err.Text();
}

// The rows of the metric as the source holds them, read on their own here.
Series sourceRows(const TestDatabase& db, std::int64_t id) {
  platform::sql::mariadb::Register();
  auto [handle, err] = kest::Open("mysql", db.DSN());
  EXPECT_FALSE(err) << err.Text();
  std::vector<prepare::Measure> rows;
  if (handle) {
    platform::Error qerr =
        handle->ListQuery(&rows, "SELECT tm, value FROM f64 WHERE metricID = ? ORDER BY tm", {id});
    EXPECT_FALSE(qerr) << qerr.Text();
  }
  Series series;
  for (const prepare::Measure& m : rows) series.push_back({m.Time, m.Value});
  return series;
}

// How many times the counter falls, negative values passed over.
int countFalls(const Series& series) {
  int falls = 0;
  double prev = -1;
  for (const auto& m : series) {
    if (m.value < 0) continue;
    falls += m.value < prev;
    prev = m.value;
  }
  return falls;
}

// The values of the last measures that play shows.
std::vector<double> tailValues(const Series& series) {
  std::vector<double> values;
  for (std::size_t i = series.size() - std::min(series.size(), shown); i < series.size(); ++i) {
    values.push_back(series[i].value);
  }
  return values;
}

// A time as play prints it in playZone, worked out from UTC and the offset.
std::string zoneTime(std::int64_t tm) {
  const std::time_t t = static_cast<std::uint32_t>(tm) + playZoneOffset;
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", utc);
}

// play's whole output for a cumulative metric and its list.
std::string playOutput(std::int64_t fracDigits, const Series& list) {
  std::string out = fmt::format(
      "Connected to database\n\n\tGetMetric:\n\t  metricID: {}\n\t  metricType: cumulative\n\t"
      "  fracDigits: {}\n\t\nListAllCumulativeMeasures (last 15 items):\n",
      metricID, fracDigits);
  for (std::size_t i = list.size() - std::min(list.size(), shown); i < list.size(); ++i) {
    out += fmt::format("  {}: {} => {:.2f}\n", i, zoneTime(list[i].tm), list[i].value);
  }
  return out;
}

class ChainTest : public tests::testkit::PrepareTest {
 protected:
  // Starts the stand-in over the export in work() and gives its address,
  // once it says it listens; empty when it does not.
  std::string StartStandin(std::unique_ptr<Child>& standin) const {
    Command command = CommandFor(
        STANDIN_BIN, {"vantor-standin", "-series", work().string(), "-chunk", "7"}, sanitizerEnv());
    command.dir = root();
    command.out = root() / "standin.out";
    command.err = root() / "standin.err";
    standin = std::make_unique<Child>(command);
    if (!standin->Started()) return "";
    const std::string prefix = "listening on ";
    for (int i = 0; i < 3000 && !standin->Ended(); ++i) {
      const std::string out = ReadFile(command.out);
      if (out.find('\n') != std::string::npos) {
        EXPECT_THAT(out, MatchesRegex(prefix + "127\\.0\\.0\\.1:[0-9]+\n"));
        return out.substr(prefix.size(), out.size() - prefix.size() - 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the stand-in did not start listening: " << ReadFile(command.err);
    return "";
  }

  Outcome Play(const std::string& address) const {
    const fs::path dir = root() / "play";
    fs::create_directory(dir);
    WriteFile(dir / "requests.ini", "databaseAddr = " + address + "\n");
    std::vector<std::string> env = sanitizerEnv();
    env.push_back("TZ=" + std::string(playZone));
    Command command = CommandFor(PLAY_BIN, {"play"}, env);
    command.dir = dir;
    return platform::testkit::RunChild(command);
  }
};

TEST_F(ChainTest, PlayPrintsTheCorrectedTailOfTheSourceThroughTheExport) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  ASSERT_NO_FATAL_FAILURE(
      loadSample(db, {.seed = 1, .metrics = 8, .measures = 2000, .database = db.Name()}));
  const Series rows = sourceRows(db, metricID);
  const Series corrected = Monotonic(rows);
  // The sample's first metric is a counter that falls back, so what play
  // shows is the correction's work, not the rows as they are.
  ASSERT_GE(corrected.size(), 1000u);
  ASSERT_GT(countFalls(rows), 0);
  ASSERT_NE(tailValues(corrected), tailValues(rows));

  const Outcome exported = Prepare(db.DSN());
  ASSERT_EQ(exported.status, 0) << exported.err;
  ExpectSeriesCheckAgrees();

  std::unique_ptr<Child> standin;
  const std::string address = StartStandin(standin);
  ASSERT_FALSE(address.empty());
  const Outcome played = Play(address);
  EXPECT_EQ(played.err, "");
  EXPECT_EQ(played.status, 0);
  const std::int64_t fracDigits =
      db.QueryInt(fmt::format("SELECT mp.fracDigits FROM metrics m JOIN metric_profiles mp"
                              " ON mp.profileID = m.metricProfileID WHERE m.metricID = {}",
                              metricID));
  EXPECT_EQ(played.out, playOutput(fracDigits, corrected));

  standin->Signal(SIGTERM);
  EXPECT_EQ(standin->Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(ReadFile(root() / "standin.err"), "");
}

}  // namespace
