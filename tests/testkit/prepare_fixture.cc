#include "tests/testkit/prepare_fixture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/log/log.h"

namespace tests::testkit {

using platform::testkit::Command;
using platform::testkit::InheritedEnv;
using platform::testkit::Outcome;
using platform::testkit::ReadFile;
using platform::testkit::RunChild;
using platform::testkit::RunsAsRoot;
using platform::testkit::ScratchTest;
using platform::testkit::UnprivilegedId;

namespace fs = std::filesystem;

// Times lie 60 apart: n = 3 from 1000 gives 1000, 1060, 1120. The index is widened before it is
// added to first, so times above 32 bits come out whole.
Series Generated(int n, const std::function<double(int)>& value, std::int64_t first) {
  Series series;
  for (int i = 0; i < n; ++i) series.push_back({first + 60 * std::int64_t{i}, value(i)});
  return series;
}

// An independent oracle: prepare's correction re-derived, not called, so a fault in either shows.
Series Monotonic(const Series& series) {
  auto it =
      std::find_if(series.begin(), series.end(), [](const Measure& m) { return m.value >= 0; });
  if (it == series.end()) return {};
  Series out{*it};
  double prev = it->value, base = 0;
  for (++it; it != series.end(); ++it) {
    Measure m = *it;
    if (m.value >= 0) {
      // prev is the raw value, not the corrected one. In the example above, comparing 3 with the
      // corrected 10 would find a second reset where there is none.
      if (prev > m.value) base += prev;
      prev = m.value;
      // Until the first reset values pass through bit for bit; even adding zero would turn -0.0
      // into 0.0 and change the bytes.
      if (base > 0) m.value += base;
    }
    out.push_back(m);
  }
  return out;
}

namespace {

// Shifting puts the low byte first whatever the host's byte order: 0x0102 in 4 bytes is 02 01 00
// 00.
void appendLittle(std::string& out, std::uint64_t bits, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
}

}  // namespace

// Each measure is a record of 12 bytes, with no header or separator; differenceText divides by
// that size.
std::string SeriesBytes(const Series& series) {
  std::string out;
  for (const Measure& m : series) {
    // The cast keeps the time modulo 2^32.
    appendLittle(out, static_cast<std::uint32_t>(m.tm), 4);
    appendLittle(out, std::bit_cast<std::uint64_t>(m.value), 8);
  }
  return out;
}

// Nullable columns and the lack of unique keys on metrics and f64 are needed: tests insert NULLs,
// repeat a catalogue row and store two measures at one time.
void CreateSchema(TestDatabase& db) {
  db.ExecAll({
      "CREATE TABLE metrics (metricID BIGINT NULL, metricProfileID BIGINT NULL)",
      "CREATE TABLE metric_profiles (profileID BIGINT AUTO_INCREMENT PRIMARY KEY, "
      "fracDigits BIGINT NULL, configMetricID BIGINT NULL, customCategory BIGINT NULL)",
      "CREATE TABLE config_metrics (metricID BIGINT PRIMARY KEY, category BIGINT NULL)",
      "CREATE TABLE f64 (metricID BIGINT NOT NULL, tm BIGINT NOT NULL, value DOUBLE NOT NULL, "
      "KEY (metricID, tm))",
  });
}

// Makes a new profile on every call, so a second call for the same metric gives it a second
// catalogue entry. LAST_INSERT_ID() is kept per connection, so both statements must run on the
// same one.
void AddEntry(TestDatabase& db, std::int64_t id, const Profile& profile) {
  db.ExecAll({fmt::format("INSERT INTO metric_profiles (fracDigits, configMetricID, "
                          "customCategory) VALUES ({}, {}, {})",
                          profile.fracDigits, profile.configMetricID, profile.customCategory),
              fmt::format("INSERT INTO metrics VALUES ({}, LAST_INSERT_ID())", id)});
}

void AddConfig(TestDatabase& db, std::int64_t configMetricID, std::int64_t category) {
  db.Exec(fmt::format("INSERT INTO config_metrics VALUES ({}, {})", configMetricID, category));
}

void AddMeasures(TestDatabase& db, std::int64_t id, const Series& series) {
  constexpr std::size_t rowsPerInsert = 5000;
  // A series of 8000 goes in as 5000 and 3000 rows. An empty one runs no statement, as VALUES
  // without a row would be a syntax error.
  for (std::size_t at = 0; at < series.size(); at += rowsPerInsert) {
    std::string sql = "INSERT INTO f64 (metricID, tm, value) VALUES ";
    auto out = std::back_inserter(sql);
    std::size_t end = std::min(series.size(), at + rowsPerInsert);
    for (std::size_t i = at; i < end; ++i) {
      // 17 digits in exponent form: a double literal that reads back exactly.
      fmt::format_to(out, "{}({},{},{:.16e})", i == at ? "" : ",", id, series[i].tm,
                     series[i].value);
    }
    db.Exec(sql);
  }
}

// data is what the file must hold, so for a cumulative metric the caller passes it through
// Monotonic first.
void Exports::Add(std::int64_t id, std::int64_t fracDigits, bool cumulative, const Series& data) {
  (cumulative ? cumulative_ : instant_)[fmt::format("{}.{}", id, fracDigits)] = SeriesBytes(data);
  lines_.insert(fmt::format("{}: {} measures written", id, data.size()));
}

namespace {

bool allDigits(std::string_view s) {
  // isdigit is undefined for negative char values, hence the cast.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// The lines of a text that ends in a line feed, without their line feeds.
std::vector<std::string_view> linesOf(std::string_view text, std::string_view what) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  // A missing last line feed fails the test, but the rest of the text is still returned as a line.
  // The views point into text, which must outlive them.
  if (!text.ends_with('\n')) ADD_FAILURE() << what << " does not end in a line feed:\n" << text;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(0, end));
    // Without a line feed end is already the size, and end + 1 would go past the text.
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  return lines;
}

bool isTotalTime(std::string_view line) {
  constexpr std::string_view head = "total time: ", tail = " seconds";
  if (!line.starts_with(head) || !line.ends_with(tail)) return false;
  std::string_view number = line.substr(head.size(), line.size() - head.size() - tail.size());
  auto dot = number.find('.');
  // Exactly one digit after the dot: 12.3 passes, while 12.34 and .3 do not.
  return dot != std::string_view::npos && allDigits(number.substr(0, dot)) &&
         number.size() == dot + 2 && allDigits(number.substr(dot + 1));
}

}  // namespace

std::multiset<std::string> LogEntries(std::string_view err) {
  std::vector<std::string> entries;
  for (std::string_view line : linesOf(err, "standard error")) {
    if (platform::log::HasStamp(line)) {
      entries.emplace_back(line.substr(platform::log::StampSize));
    } else if (entries.empty()) {
      ADD_FAILURE() << "standard error does not begin with a log entry:\n" << err;
      return {};
    } else {
      entries.back() += fmt::format("\n{}", line);
    }
  }
  return {entries.begin(), entries.end()};
}

void ExpectStdout(std::string_view out, std::size_t found,
                  const std::multiset<std::string>& lines) {
  std::vector<std::string_view> got = linesOf(out, "standard output");
  // front, back and the range between them need two lines; with fewer the check stops here.
  ASSERT_GE(got.size(), 2u) << out;
  EXPECT_EQ(got.front(), fmt::format("found {} metrics", found));
  EXPECT_TRUE(isTotalTime(got.back())) << "last line: " << got.back();
  EXPECT_EQ(std::multiset<std::string>(got.begin() + 1, got.end() - 1), lines);
}

std::map<std::int64_t, std::int64_t> WrittenLines(std::string_view out) {
  constexpr std::string_view tail = " measures written";
  std::map<std::int64_t, std::int64_t> written;
  std::vector<std::string_view> lines = linesOf(out, "standard output");
  // Skips the first and last lines; i + 1 < size also holds up when there are no lines, where size
  // - 1 would wrap.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    auto colon = line.find(": ");
    std::int64_t id = 0, count = 0;
    bool ok = colon != std::string_view::npos && line.ends_with(tail);
    if (ok) {
      std::string_view idText = line.substr(0, colon);
      std::string_view countText = line.substr(colon + 2, line.size() - colon - 2 - tail.size());
      // allDigits refuses signs and blanks, and from_chars reports numbers too large for 64 bits.
      ok = allDigits(idText) && allDigits(countText) &&
           std::from_chars(idText.begin(), idText.end(), id).ec == std::errc() &&
           std::from_chars(countText.begin(), countText.end(), count).ec == std::errc();
    }
    // A second line for the same metric is a failure too, and the first count is kept.
    if (!ok || !written.emplace(id, count).second) {
      ADD_FAILURE() << "unexpected line on standard output: " << line;
    }
  }
  return written;
}

std::string QueryEntry(std::int64_t id, std::string_view message) {
  return fmt::format("listMeasures({0}): {1}\nQuery: \"{2}\"\nParams: [{0}]", id, message,
                     MeasuresQuery);
}

void PrepareTest::SetUp() {
  ScratchTest::SetUp();
  fs::create_directory(work() / "cumulative");
  fs::create_directory(work() / "instant");
}

// Separate from Prepare so that a test can add arguments before the run. The sanitizer options are
// handed on from the test's own environment.
Command PrepareTest::PrepareCommand(const std::string& dsn, std::optional<mode_t> umask) const {
  std::vector<std::string> env =
      InheritedEnv({"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"});
  env.push_back("PREPARE_DSN=" + dsn);
  env.push_back("TZ=UTC");
  Command command = CommandFor(PREPARE_BIN, {"prepare"}, std::move(env));
  command.umask = umask;
  return command;
}

Outcome PrepareTest::Prepare(const std::string& dsn, std::optional<mode_t> umask) const {
  return RunChild(PrepareCommand(dsn, umask));
}

void PrepareTest::OpenToUnprivileged() const {
  if (!RunsAsRoot()) return;
  fs::permissions(root(), fs::perms(0755));
  fs::permissions(work(), fs::perms(0755));
  for (const char* folder : {"cumulative", "instant"}) {
    const fs::path path = work() / folder;
    ASSERT_EQ(::chown(path.c_str(), UnprivilegedId, UnprivilegedId), 0) << path;
  }
}

std::map<std::string, std::string> PrepareTest::Files(const std::string& folder) const {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // With the error code a missing folder reads as empty instead of throwing, which tests that
  // remove one rely on.
  for (const auto& entry : fs::directory_iterator(work() / folder, ec)) {
    std::string name = entry.path().filename().string();
    // Links come first because is_directory follows them and would report a link to a folder as a
    // folder.
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[name] = "<folder>";
    } else {
      files[name] = ReadFile(entry.path());
    }
  }
  return files;
}

namespace {

// A short account of where two series files part, in place of their bytes.
std::string differenceText(const std::string& got, const std::string& want) {
  // Stops at the end of the shorter text, so a file cut short differs at its own size. Records
  // count from 0: byte 30 is in record 2.
  auto [a, b] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  auto at = static_cast<std::size_t>(a - got.begin());
  return fmt::format("{} bytes, want {}; first difference in record {} (byte {})", got.size(),
                     want.size(), at / 12, at);
}

std::set<std::string> namesOf(const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

}  // namespace

void PrepareTest::ExpectFiles(const Exports& exports) const {
  for (bool cumulative : {true, false}) {
    const std::string folder = cumulative ? "cumulative" : "instant";
    const auto got = Files(folder);
    const auto& want = exports.Files(cumulative);
    EXPECT_EQ(namesOf(got), namesOf(want)) << "in " << folder << "/";
    for (const auto& [name, bytes] : want) {
      auto it = got.find(name);
      if (it != got.end() && it->second != bytes) {
        ADD_FAILURE() << folder << "/" << name << ": " << differenceText(it->second, bytes);
      }
    }
  }
  ExpectSeriesCheckAgrees();
}

void PrepareTest::ExpectSeriesCheckAgrees() const {
  // The files of each metric identifier, in the order the tool lists them.
  std::map<std::uint64_t, std::vector<std::string>> byMetric;
  std::size_t files = 0;
  for (const char* folder : {"cumulative", "instant"}) {
    for (const auto& [name, bytes] : Files(folder)) {
      byMetric[std::stoull(name.substr(0, name.find('.')))].push_back(
          fmt::format("./{}/{}", folder, name));
      ++files;
    }
  }
  // A metric with several files fails them all, in one line.
  std::string lines;
  std::size_t failed = 0;
  for (const auto& [id, paths] : byMetric) {
    if (paths.size() < 2) continue;
    lines += fmt::format("metric {} has several series files: {}\n", id, fmt::join(paths, ", "));
    failed += paths.size();
  }
  Command command = CommandFor(SERIES_BIN, {"series", "check", "."}, {});
  command.out = root() / "series.stdout";
  command.err = root() / "series.stderr";
  const Outcome o = RunChild(command);
  if (files == 0) {
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(o.out,
              ".: no series file in cumulative/ or instant/\n"
              "0 files checked, 1 failed, 0 non-series entries\n");
    return;
  }
  EXPECT_EQ(o.status, failed > 0 ? 1 : 0) << o.out << o.err;
  EXPECT_EQ(o.out, lines + fmt::format("{} file{} checked, {} failed, 0 non-series entries\n",
                                       files, files == 1 ? "" : "s", failed));
}

}  // namespace tests::testkit
