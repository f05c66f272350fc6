#pragma once

// Equipment for the end-to-end tests of prepare: source tables filled in a
// test database, the series files and output lines a run should leave, and a
// fixture that runs the program in a scratch directory holding cumulative/
// and instant/.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/testkit/testkit.h"
#include "platform/testkit/process.h"

namespace tests::testkit {

using platform::sql::testkit::TestDatabase;

struct Measure {
  std::int64_t tm = 0;
  double value = 0;
};
using Series = std::vector<Measure>;

// n measures a minute apart from tm first, valued value(i).
Series Generated(int n, const std::function<double(int)>& value, std::int64_t first = 1700000000);

// What prepare makes of a cumulative series, worked out here on its own
// terms: leading negative values dropped, and after each fall the value
// before it added to all that follow; later negative values stay as they are
// and are passed over.
Series Monotonic(const Series& series);

// The content of a series file: per measure the low 32 bits of tm and the
// bits of the value, both little-endian.
std::string SeriesBytes(const Series& series);

// The four source tables, empty. metrics has no key, so that a row can be
// there twice; every column but those of f64 takes NULL.
void CreateSchema(TestDatabase& db);

// What a catalogue entry takes from its profile.
struct Profile {
  std::int64_t fracDigits = 2;
  std::int64_t customCategory = 0;
  std::int64_t configMetricID = 0;
};

// A catalogue entry for id on a profile of its own.
void AddEntry(TestDatabase& db, std::int64_t id, const Profile& profile);
void AddConfig(TestDatabase& db, std::int64_t configMetricID, std::int64_t category);
// The measures of id, in a few multi-row INSERTs.
void AddMeasures(TestDatabase& db, std::int64_t id, const Series& series);
inline void AddMetric(TestDatabase& db, std::int64_t id, const Profile& profile,
                      const Series& series) {
  AddEntry(db, id, profile);
  AddMeasures(db, id, series);
}

// Series files by name, as a run should leave them, with the output lines of
// the metrics that were written.
class Exports {
 public:
  // data is the content as written: corrected already when cumulative.
  void Add(std::int64_t id, std::int64_t fracDigits, bool cumulative, const Series& data);
  const std::map<std::string, std::string>& Files(bool cumulative) const {
    return cumulative ? cumulative_ : instant_;
  }
  const std::multiset<std::string>& Lines() const { return lines_; }

 private:
  std::map<std::string, std::string> cumulative_, instant_;
  std::multiset<std::string> lines_;
};

// The texts of the log entries on standard error, without their stamps; the
// lines of an entry that spans several are joined with "\n", and the line
// feed that ends each is left out. A line before the first entry fails the
// test.
std::multiset<std::string> LogEntries(std::string_view err);

// Checks standard output: "found N metrics" first, "total time: X.Y
// seconds" last, and in between the lines as a set.
void ExpectStdout(std::string_view out, std::size_t found, const std::multiset<std::string>& lines);

// The written lines ("ID: COUNT measures written") of a standard output by
// identifier; lines of another form fail the test.
std::map<std::int64_t, std::int64_t> WrittenLines(std::string_view out);

// prepare's query of the measures of one metric.
inline constexpr std::string_view MeasuresQuery =
    "SELECT tm, value FROM f64 WHERE metricID=? ORDER BY tm ASC";

// The log entry of a metric whose query of measures failed before it gave a
// row: the server's message, the query and its parameter.
std::string QueryEntry(std::int64_t id, std::string_view message);

// Runs prepare in a scratch directory that holds cumulative/ and instant/.
class PrepareTest : public platform::testkit::ScratchTest {
 protected:
  PrepareTest() : platform::testkit::ScratchTest("prepare_test") {}
  void SetUp() override;

  // The command for one run with PREPARE_DSN=dsn and TZ=UTC.
  platform::testkit::Command PrepareCommand(const std::string& dsn, std::optional<mode_t> umask = {}) const;
  platform::testkit::Outcome Prepare(const std::string& dsn, std::optional<mode_t> umask = {}) const;
  // When the test runs as root: the scratch folders open to everyone, and
  // cumulative/ and instant/ owned by the user that platform::testkit::
  // Unprivileged runs a command as, so that prepare run so finds and may
  // write them. Nothing otherwise, the test's user being that user.
  void OpenToUnprivileged() const;

  // The content of each entry of a folder under work(); a symbolic link
  // reads as "-> target", a subfolder as "<folder>".
  std::map<std::string, std::string> Files(const std::string& folder) const;
  // Both folders hold exactly the files of exports, byte for byte, and the
  // series tool finds nothing wrong with them (ExpectSeriesCheckAgrees).
  void ExpectFiles(const Exports& exports) const;
  // The series tool, run over work(), finds nothing wrong with any file in
  // the two folders and nothing else there, but that one metric has several
  // files, if so; when they hold no file at all, it fails the export for
  // that alone.
  void ExpectSeriesCheckAgrees() const;
};

}  // namespace tests::testkit
