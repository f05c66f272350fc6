// End-to-end tests of prepare: the built program runs as a child process in
// a scratch directory, against a test database of its own on the shared
// MariaDB server, and leaves its series files in cumulative/ and instant/.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/net/testkit/free_port.h"
#include "prepare/command_line.h"
#include "tests/testkit/prepare_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::log::HasStamp;
using platform::log::StampSize;
using platform::net::testkit::FreePort;
using platform::testkit::Outcome;
using tests::testkit::AddConfig;
using tests::testkit::AddEntry;
using tests::testkit::AddMeasures;
using tests::testkit::AddMetric;
using tests::testkit::CreateSchema;
using tests::testkit::ExpectStdout;
using tests::testkit::Exports;
using tests::testkit::Generated;
using tests::testkit::LogEntries;
using tests::testkit::Monotonic;
using tests::testkit::PrepareTest;
using tests::testkit::QueryEntry;
using tests::testkit::Series;
using tests::testkit::SeriesBytes;
using tests::testkit::TestDatabase;

constexpr std::int64_t two32 = std::int64_t{1} << 32;

// Up and down, below zero from the start, now and then far from 1.
double wavyWithExtremes(int i) {
  if (i % 101 == 33) return 2.5e-300;
  if (i % 101 == 66) return -1.5e300;
  return (i % 7 - 3) * 1.75 + i * 0.001;
}

double risingValue(int i) { return 0.5 + 0.1 * i; }

TEST_F(PrepareTest, ExportsCatalogue) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  for (auto [config, category] : {std::pair{501, 8}, {502, 19}, {503, 0}, {504, -3}, {505, 4}}) {
    AddConfig(db, config, category);
  }
  Exports want;

  // Cumulative by its own category, which keeps config metric 777, absent,
  // from being looked up.
  const Series rising = Generated(1000, risingValue);
  AddMetric(db, 11, {2, 3, 777}, rising);
  want.Add(11, 2, true, Monotonic(rising));

  // Instant through config category 8: negatives and drops as they are.
  const Series wavy = Generated(1001, wavyWithExtremes);
  AddMetric(db, 12, {3, 0, 501}, wavy);
  want.Add(12, 3, false, wavy);

  // Cumulative through config category 19: a counter that runs 0..99 over
  // and over after three negatives, and one negative in the middle.
  Series counter, counted;
  for (int k = 0; k < 3; ++k) counter.push_back({1000 + k, -5.0 + k});
  for (int j = 0; j < 1100; ++j) {
    Series::value_type m{2000 + j, j == 550 ? -7.0 : j % 100};
    counter.push_back(m);
    if (j != 550) m.value = 99 * (j / 100) + j % 100;
    counted.push_back(m);
  }
  AddMetric(db, 13, {1, 0, 502}, counter);
  want.Add(13, 1, true, counted);

  // Instant through config category 0, with times above 32 bits, into a
  // file named ".0": 2^32 + 5 is kept as 5, and the low bits still rise.
  const Series wide = Generated(1000, wavyWithExtremes, two32 + 5);
  AddMetric(db, 14, {0, 0, 503}, wide);
  want.Add(14, 0, false, wide);

  // Instant through config categories -3 and 4, and by a category above 25
  // of its own over a cumulative config category.
  const Series plain = Generated(1000, wavyWithExtremes);
  AddMetric(db, 15, {2, 0, 504}, plain);
  AddMetric(db, 16, {4, 0, 505}, plain);
  AddMetric(db, 17, {2, 26, 502}, plain);
  for (int id : {15, 17}) want.Add(id, 2, false, plain);
  want.Add(16, 4, false, plain);

  // Not exported: a metric without a profile (not in the catalogue), 999
  // measures, and 1003 of which the correction leaves 999.
  db.Exec("INSERT INTO metrics VALUES (18, 9999)");
  AddMeasures(db, 18, plain);
  AddMetric(db, 19, {2, 8}, Generated(999, wavyWithExtremes));
  auto fourNegatives = [](int extra) {
    return Generated(1000 + extra, [](int i) { return i < 4 ? -1.0 - i : risingValue(i); });
  };
  AddMetric(db, 20, {2, 5}, fourNegatives(3));
  // Four more than 1000 leave exactly 1000.
  AddMetric(db, 21, {2, 1}, fourNegatives(4));
  want.Add(21, 2, true, Monotonic(fourNegatives(4)));

  Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ExpectStdout(o.out, 10, want.Lines());
  ExpectFiles(want);
}

// Each worker reads every series into one list it keeps: long series,
// short ones below the threshold and ones just above it in turn, of both
// kinds, many more than the workers, so that each list serves series both
// longer and shorter than the one before. A file holds its own series only,
// and a short series after a long one is still skipped.
TEST_F(PrepareTest, SeriesAfterLongerOnesHoldOnlyTheirOwnMeasures) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  Exports want;
  constexpr int metricCount = 60;
  const int lengths[] = {2500, 400, 1003, 1700, 999, 1000};
  for (int i = 0; i < metricCount; ++i) {
    const std::int64_t id = 100 + i;
    const bool cumulative = i % 2 == 0;
    const int n = lengths[i % std::size(lengths)];
    const Series series =
        Generated(n, [i](int k) { return k < 3 && i % 4 == 0 ? -1.0 : i * 1000.0 + k % 500; });
    AddMetric(db, id, {2, cumulative ? 3 : 8}, series);
    const Series data = cumulative ? Monotonic(series) : series;
    if (data.size() >= 1000) want.Add(id, 2, cumulative, data);
  }
  Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ExpectStdout(o.out, metricCount, want.Lines());
  ExpectFiles(want);
}

TEST_F(PrepareTest, EmptyCatalogue) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  AddMeasures(db, 5, Generated(1000, risingValue));

  Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ExpectStdout(o.out, 0, {});
  ExpectFiles(Exports());
}

// A setting read from a file saved with CRLF line ends, or with blanks
// after it, names the database without them.
TEST_F(PrepareTest, SettingEndingInBlanksAndLineEndsExports) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Series rising = Generated(1000, risingValue);
  AddMetric(db, 11, {2, 3}, rising);
  Exports want;
  want.Add(11, 2, true, Monotonic(rising));
  for (const char* end : {"\r\n", "\r", " \t\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(end));
    Outcome o = Prepare(db.DSN() + end);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    ExpectStdout(o.out, 1, want.Lines());
    ExpectFiles(want);
  }
}

// A password no account has, made up at run time.
std::string unknownPassword() {
  return fmt::format("pw{:08x}{:08x}", std::random_device{}(), std::random_device{}());
}

// The command line. A help request prints the usage and nothing else
// happens; any other argument is refused. The setting names a port that
// nothing listens on, so an export that started anyway would fail.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;  // before the usage, when refused
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class PrepareCommandLineTest : public PrepareTest,
                               public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(PrepareCommandLineTest, HelpOrRefusalAndNoExport) {
  const CommandLineCase& c = GetParam();
  platform::testkit::Command command =
      PrepareCommand(fmt::format("root@tcp(127.0.0.1:{})/ledra", FreePort()));
  command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
  const Outcome o = platform::testkit::RunChild(command);

  const std::string usage = prepare::usageText("prepare");
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.out, c.status == 0 ? usage : "");
  EXPECT_EQ(o.err, c.status == 0 ? "" : c.err + usage);
  EXPECT_EQ(o.err.find("s3cret"), std::string::npos);
  std::set<std::string> entries;
  for (const auto& entry : fs::directory_iterator(work())) {
    entries.insert(entry.path().filename().string());
  }
  EXPECT_EQ(entries, (std::set<std::string>{"cumulative", "instant"}));
  EXPECT_TRUE(Files("cumulative").empty());
  EXPECT_TRUE(Files("instant").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Prepare, PrepareCommandLineTest,
    ::testing::Values(
        CommandLineCase{"H", {"-h"}, 0, ""}, CommandLineCase{"Help", {"-help"}, 0, ""},
        CommandLineCase{"DashDashHelp", {"--help"}, 0, ""},
        CommandLineCase{"Version", {"--version"}, 2, "unknown argument \"--version\"\n"},
        CommandLineCase{"UndefinedFlag", {"-x"}, 2, "unknown argument \"-x\"\n"},
        CommandLineCase{"Operand", {"foo"}, 2, "unknown argument \"foo\"\n"},
        CommandLineCase{"HelpAndMore", {"-h", "foo"}, 2, "unknown argument \"foo\"\n"},
        // A dump tool's habit: the usage that follows says there are no such
        // options.
        CommandLineCase{"DumpToolOptions",
                        {"-h", "127.0.0.1", "-u", "exporter"},
                        2,
                        "unknown argument \"127.0.0.1\"\n"},
        // A setting on the command line is not repeated, its password with it.
        CommandLineCase{"SettingAsArgument",
                        {"exporter:s3cret@tcp(x)/ledra"},
                        2,
                        "unknown argument 1 (not shown: it holds '@', as a connection setting "
                        "does; give the setting in PREPARE_DSN)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FatalCase {
  const char* name;
  std::vector<std::string> statements;  // run after two metrics worth a file each
  std::string (*dsn)(const TestDatabase& db, const std::string& password);
  std::string message;  // the start of the entry's text; "{db}" names the database
  bool whole;           // the entry's whole text, alone on standard error
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class PrepareFatalTest : public PrepareTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(PrepareFatalTest, EndsWithOneEntryAndNoFile) {
  const FatalCase& c = GetParam();
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  AddMetric(db, 1, {2, 1}, Generated(1000, risingValue));
  AddMetric(db, 2, {2, 8}, Generated(1000, wavyWithExtremes));
  for (const std::string& sql : c.statements) db.Exec(sql);
  const std::string password = unknownPassword();

  Outcome o = Prepare(c.dsn(db, password));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  const std::string message = fmt::format(fmt::runtime(c.message), fmt::arg("db", db.Name()));
  const std::multiset<std::string> entries = LogEntries(o.err);
  ASSERT_EQ(entries.size(), 1u) << o.err;
  if (c.whole) {
    EXPECT_TRUE(HasStamp(o.err)) << o.err;
    EXPECT_EQ(o.err.substr(std::min(StampSize, o.err.size())), message + "\n");
  } else {
    EXPECT_TRUE(entries.begin()->starts_with(message)) << o.err;
  }
  EXPECT_EQ(o.err.find(password), std::string::npos) << o.err;
  EXPECT_TRUE(Files("cumulative").empty());
  EXPECT_TRUE(Files("instant").empty());
}

std::string ownDSN(const TestDatabase& db, const std::string&) { return db.DSN(); }

// Metric 7 on a profile of its own, 100, after the statements before.
std::vector<std::string> metric7(const std::string& profileValues,
                                 std::vector<std::string> before = {}) {
  before.push_back("INSERT INTO metric_profiles VALUES (100, " + profileValues + ")");
  before.push_back("INSERT INTO metrics VALUES (7, 100)");
  return before;
}

const std::string noCategory = "customCategory not set and configMetricID = 0\n";
// The tail of an entry for the failed lookup of the config category of 7.
const std::string categoryOf7 =
    "\nQuery: \"SELECT category FROM config_metrics WHERE metricID=?\"\nParams: [7]";

INSTANTIATE_TEST_SUITE_P(
    Prepare, PrepareFatalTest,
    ::testing::Values(
        // profile columns: fracDigits, configMetricID, customCategory
        FatalCase{"NoCategory", metric7("2, 0, 0"), ownDSN, noCategory, true},
        FatalCase{"NegativeCategoryAndConfig", metric7("2, -1, -4"), ownDSN, noCategory, true},
        FatalCase{"ConfigMetricMissing", metric7("2, 7, 0"), ownDSN, "not found configMetric 7",
                  true},
        // The lookup of metric 7's config category fails.
        FatalCase{"ConfigTableMissing", metric7("2, 7, 0", {"DROP TABLE config_metrics"}), ownDSN,
                  "Table '{db}.config_metrics' doesn't exist" + categoryOf7, true},
        FatalCase{"NullConfigCategory",
                  metric7("2, 7, 0", {"INSERT INTO config_metrics VALUES (7, NULL)"}), ownDSN,
                  "sql: Scan error on column index 0, name \"category\": converting NULL to "
                  "prepare::MetricCategory is unsupported" +
                      categoryOf7,
                  true},
        FatalCase{"MetricsTableMissing",
                  {"DROP TABLE metrics"},
                  ownDSN,
                  "Table '{db}.metrics' doesn't exist",
                  false},
        FatalCase{"NullFracDigits", metric7("NULL, 0, 8"), ownDSN,
                  "sql: Scan error on column index 1, name \"fracDigits\": converting NULL", false},
        FatalCase{"NullIdentifier",
                  {"INSERT INTO metrics VALUES (NULL, 1)"},
                  ownDSN,
                  "sql: Scan error on column index 0, name \"metricID\": converting NULL",
                  false},
        FatalCase{"TextCategory",
                  {"ALTER TABLE metric_profiles MODIFY customCategory VARCHAR(20)",
                   "INSERT INTO metric_profiles VALUES (100, 2, 0, 'many')",
                   "INSERT INTO metrics VALUES (7, 100)"},
                  ownDSN,
                  "sql: Scan error on column index 3, name \"customCategory\"",
                  false},
        FatalCase{"MalformedSetting",
                  {},
                  [](const TestDatabase& db, const std::string&) {
                    return fmt::format("root@tcp({}/{}", db.Addr(), db.Name());
                  },
                  "mysql: invalid connection setting: ",
                  false},
        FatalCase{"MalformedSettingWithPassword",
                  {},
                  [](const TestDatabase& db, const std::string& password) {
                    return fmt::format("root:{}@tcp({}/{}", password, db.Addr(), db.Name());
                  },
                  "mysql: invalid connection setting: ",
                  false},
        FatalCase{"UnknownParameterWithPassword",
                  {},
                  [](const TestDatabase& db, const std::string& password) {
                    return fmt::format("root:{}@tcp({})/{}?timeout=5s&bogus=1", password,
                                       db.Addr(), db.Name());
                  },
                  "mysql: invalid connection setting: unknown parameter \"bogus\"",
                  false},
        FatalCase{"NothingListens",
                  {},
                  [](const TestDatabase& db, const std::string&) {
                    return fmt::format("root@tcp(127.0.0.1:{})/{}", FreePort(), db.Name());
                  },
                  "Can't connect to server on '127.0.0.1'",
                  false},
        FatalCase{"NoServerSocket",
                  {},
                  [](const TestDatabase& db, const std::string&) {
                    return fmt::format("root@unix(no-server.sock)/{}", db.Name());
                  },
                  "Can't connect to local server through socket 'no-server.sock' (2) "
                  "[unix no-server.sock: no such file or directory]",
                  false},
        // Not a log-in as the user running prepare.
        FatalCase{"NoUserName",
                  {},
                  [](const TestDatabase& db, const std::string& password) {
                    return fmt::format(":{}@tcp({})/{}", password, db.Addr(), db.Name());
                  },
                  "mysql: invalid connection setting: no user name before '@' (expected "
                  "user[:password]@tcp(host:port)/dbname)",
                  true},
        FatalCase{"WrongPassword",
                  {},
                  [](const TestDatabase& db, const std::string& password) {
                    return fmt::format("root:{}@tcp({})/{}", password, db.Addr(), db.Name());
                  },
                  "Access denied for user 'root'@'",
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two cumulative metrics and an instant one, each worth a file.
class PrepareFailureTest : public PrepareTest {
 protected:
  void SetUp() override {
    PrepareTest::SetUp();
    ASSERT_TRUE(db_.Ok());
    CreateSchema(db_);
    AddMetric(db_, 31, {2, 1}, rising_);
    AddMetric(db_, 32, {0, 19}, rising_);
    AddMetric(db_, 33, {1, 8}, wavy_);
  }

  TestDatabase db_;
  const Series rising_ = Generated(1000, risingValue);
  const Series wavy_ = Generated(1000, wavyWithExtremes);
};

TEST_F(PrepareFailureTest, MissingCumulativeFolderFailsItsMetricsOnly) {
  fs::remove(work() / "cumulative");
  Exports want;
  want.Add(33, 1, false, wavy_);

  Outcome o = Prepare(db_.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(LogEntries(o.err),
            (std::multiset<std::string>{"open cumulative/31.2: no such file or directory",
                                        "open cumulative/32.0: no such file or directory"}));
  ExpectStdout(o.out, 3, want.Lines());
  ExpectFiles(want);
}

TEST_F(PrepareFailureTest, MissingMeasuresTableFailsEachMetric) {
  db_.Exec("DROP TABLE f64");
  std::multiset<std::string> entries;
  for (int id : {31, 32, 33}) {
    entries.insert(QueryEntry(id, fmt::format("Table '{}.f64' doesn't exist", db_.Name())));
  }

  Outcome o = Prepare(db_.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(LogEntries(o.err), entries);
  ExpectStdout(o.out, 3, {});
  ExpectFiles(Exports());
}

std::string modeOf(const fs::path& path) {
  return fmt::format("{:o}",
                     static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask));
}

TEST_F(PrepareTest, RewritesFilesKeepingTheirMode) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Series fresh = Generated(1000, risingValue);
  AddMetric(db, 41, {2, 8}, fresh);
  AddMetric(db, 42, {1, 3}, fresh);
  const fs::path old = work() / "instant" / "41.2";
  platform::testkit::WriteFile(old, SeriesBytes(Generated(2500, wavyWithExtremes)));
  fs::permissions(old, fs::perms(0640));
  Exports want;
  want.Add(41, 2, false, fresh);
  want.Add(42, 1, true, Monotonic(fresh));

  Outcome o = Prepare(db.DSN(), 002);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ExpectStdout(o.out, 2, want.Lines());
  ExpectFiles(want);
  EXPECT_EQ(modeOf(old), "640");
  EXPECT_EQ(modeOf(work() / "cumulative" / "42.1"), "664");
}

// Whatever stands at a series path is replaced by the series, never written
// through: nothing outside the folders changes.
TEST_F(PrepareTest, ReplacesLinksAndFifosAtSeriesPaths) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const fs::path outsideFile = root() / "outside", outsideFolder = root() / "folder";
  const fs::path missing = root() / "missing";
  platform::testkit::WriteFile(outsideFile, "outside");
  fs::permissions(outsideFile, fs::perms(0600));
  fs::create_directory(outsideFolder);
  struct Case {
    const char* name;
    std::int64_t id;  // instant, with 2 fractional digits
    int measures;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a link to a file outside", 61, 1000,
       [&](const fs::path& p) { fs::create_symlink(outsideFile, p); }},
      {"a dangling link", 62, 1000, [&](const fs::path& p) { fs::create_symlink(missing, p); }},
      {"a link to a folder outside", 63, 1000,
       [&](const fs::path& p) { fs::create_symlink(outsideFolder, p); }},
      {"a link to a full device", 64, 1000,
       [](const fs::path& p) { fs::create_symlink("/dev/full", p); }},
      // Less than a pipe holds, and more.
      {"a FIFO", 65, 1000, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a FIFO for a long series", 66, 8000,
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  Exports want;
  for (const Case& c : cases) {
    const Series s = Generated(c.measures, wavyWithExtremes);
    AddMetric(db, c.id, {2, 8}, s);
    want.Add(c.id, 2, false, s);
    c.make(work() / "instant" / fmt::format("{}.2", c.id));
  }

  Outcome o = Prepare(db.DSN(), 002);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ExpectStdout(o.out, std::size(cases), want.Lines());
  bool regular = true;
  for (const Case& c : cases) {
    const fs::path p = work() / "instant" / fmt::format("{}.2", c.id);
    if (fs::symlink_status(p).type() != fs::file_type::regular) {
      ADD_FAILURE() << c.name << ": still there in place of the series";
      regular = false;
      fs::remove(p);  // reading a FIFO would wait for ever
    } else {
      EXPECT_EQ(modeOf(p), "664") << c.name;
    }
  }
  if (regular) ExpectFiles(want);
  EXPECT_TRUE(platform::testkit::ReadFile(outsideFile) == "outside") << "the file outside changed";
  EXPECT_EQ(modeOf(outsideFile), "600");
  EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
  EXPECT_TRUE(fs::is_empty(outsideFolder));
}

// Times kept as text, which the server orders as text: of the times from
// 999970000 on, those of ten digits (from 1000000000) come first, then
// those of nine.
TEST_F(PrepareTest, MetricWhoseTimesFallIsNotWritten) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  db.Exec("ALTER TABLE f64 MODIFY tm VARCHAR(20) NOT NULL");
  const Series crossing = Generated(1000, risingValue, 999970000);
  AddMetric(db, 71, {2, 3}, crossing);  // cumulative: the fall looked like a reset
  AddMetric(db, 72, {2, 8}, crossing);
  // Ten digits throughout, each time twice: equal times do not fall.
  Series twice;
  for (const auto& m : Generated(600, risingValue)) twice.insert(twice.end(), {m, m});
  AddMetric(db, 73, {2, 8}, twice);
  const fs::path earlier = work() / "cumulative" / "71.2";
  const std::string earlierBytes = SeriesBytes(Generated(1500, risingValue));
  platform::testkit::WriteFile(earlier, earlierBytes);
  Exports want;
  want.Add(73, 2, false, twice);

  Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  const auto entry = [](int id) {
    return fmt::format(
        "metric {}: time 999970000 after 1000029940 at measure 501: times must not fall; "
        "not written",
        id);
  };
  EXPECT_EQ(LogEntries(o.err), (std::multiset<std::string>{entry(71), entry(72)}));
  ExpectStdout(o.out, 3, want.Lines());
  EXPECT_TRUE(platform::testkit::ReadFile(earlier) == earlierBytes) << "the earlier file changed";
  fs::remove(earlier);
  ExpectFiles(want);
}

// Only the times that go into a file must rise: a counter whose one fall
// of time lies in the leading negative values that the correction drops is
// written. Kept, the measure at time -1 would stand as 4294967295 before
// the rest; so it fails a gauge, and a fall among the measures kept fails a
// counter, the measure counted in the metric's rows.
TEST_F(PrepareTest, TimesMustRiseOnlyAmongTheMeasuresWritten) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  Series leading{{-1, -5}};
  const Series rest = Generated(1000, risingValue);
  leading.insert(leading.end(), rest.begin(), rest.end());
  AddMetric(db, 81, {2, 1}, leading);
  AddMetric(db, 82, {2, 8}, leading);
  // The rows come in time order; their low 32 bits fall where they cross
  // 2^32, at the 601st measure after the leading one.
  Series crossing{{-1, -5}};
  const Series high = Generated(1001, risingValue, two32 - 600 * 60);
  crossing.insert(crossing.end(), high.begin(), high.end());
  AddMetric(db, 83, {2, 1}, crossing);
  Exports want;
  want.Add(81, 2, true, rest);

  Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(LogEntries(o.err),
            (std::multiset<std::string>{
                "metric 82: time 1700000000 after -1 at measure 2: kept in 32 bits as 1700000000 "
                "after 4294967295; times must not fall; not written",
                "metric 83: time 4294967296 after 4294967236 at measure 602: kept in 32 bits as "
                "0 after 4294967236; times must not fall; not written"}));
  ExpectStdout(o.out, 3, want.Lines());
  ExpectFiles(want);
}

TEST_F(PrepareTest, SkipsEntriesThatCannotNameTheirOwnFile) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Series s = Generated(1000, wavyWithExtremes);
  Exports want;
  AddMetric(db, two32, {1, 8}, s);
  AddMetric(db, -5, {1, 8}, s);
  AddMetric(db, two32 - 1, {1, 8}, s);
  want.Add(two32 - 1, 1, false, s);
  AddMetric(db, 0, {255, 8}, s);
  want.Add(0, 255, false, s);
  AddMetric(db, 51, {256, 8}, s);
  AddMetric(db, 52, {-1, 8}, s);
  // The same row twice gives two entries of one file.
  AddMetric(db, 53, {2, 8}, s);
  db.Exec("INSERT INTO metrics SELECT * FROM metrics WHERE metricID = 53");
  want.Add(53, 2, false, s);

  Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(LogEntries(o.err),
            (std::multiset<std::string>{
                "metric 4294967296: identifier outside 0 to 4294967295; skipped",
                "metric -5: identifier outside 0 to 4294967295; skipped",
                "metric 51: fracDigits 256 outside 0 to 255; skipped",
                "metric 52: fracDigits -1 outside 0 to 255; skipped",
                "metric 53: skipped, its series file instant/53.2 comes from an earlier entry"}));
  ExpectStdout(o.out, 8, want.Lines());
  ExpectFiles(want);
}

// One metric has one series file. Of its catalogue entries that would give
// it files under other names (other digits, the other kind), the first in
// the catalogue's order (which the query leaves open among entries of one
// identifier) is written and each later one skipped. A file of the metric
// that stands under another name, left by an earlier run, stays and is
// named.
TEST_F(PrepareTest, OneSeriesFilePerMetric) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  // Rising, so that it reads the same corrected or not.
  const Series rising = Generated(1000, risingValue);
  AddMetric(db, 5, {2, 1}, rising);
  AddEntry(db, 5, {3, 1});
  AddEntry(db, 5, {2, 8});
  AddMetric(db, 10001, {3, 1}, rising);
  AddMetric(db, 6, {1, 8}, rising);
  const std::map<std::string, std::string> left = {
      {"cumulative/10001.2", SeriesBytes(Generated(1200, risingValue))},
      {"cumulative/6.1", SeriesBytes(Generated(1300, risingValue))},
      {"instant/6.2", SeriesBytes(Generated(1400, risingValue))},
  };
  for (const auto& [path, bytes] : left) platform::testkit::WriteFile(work() / path, bytes);

  Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  const std::vector<std::string> ofFive = {"cumulative/5.2", "cumulative/5.3", "instant/5.2"};
  auto written = std::find_if(ofFive.begin(), ofFive.end(),
                              [&](const std::string& path) { return fs::exists(work() / path); });
  ASSERT_NE(written, ofFive.end()) << "no file of metric 5";
  std::multiset<std::string> entries = {
      "metric 10001: series file cumulative/10001.2 of an earlier run stands beside "
      "cumulative/10001.3; not removed",
      "metric 6: series file cumulative/6.1 of an earlier run stands beside instant/6.1; not "
      "removed",
      "metric 6: series file instant/6.2 of an earlier run stands beside instant/6.1; not "
      "removed",
  };
  for (const std::string& path : ofFive) {
    if (path == *written) continue;
    entries.insert(fmt::format(
        "metric 5: skipped as {}, its series file {} comes from an earlier entry", path,
        *written));
  }
  EXPECT_EQ(LogEntries(o.err), entries);
  Exports want;
  want.Add(5, written->ends_with(".3") ? 3 : 2, written->starts_with("cumulative/"), rising);
  want.Add(10001, 3, true, rising);
  want.Add(6, 1, false, rising);
  ExpectStdout(o.out, 5, want.Lines());
  for (const auto& [path, bytes] : left) {
    EXPECT_TRUE(platform::testkit::ReadFile(work() / path) == bytes) << path << " changed";
    fs::remove(work() / path);
  }
  ExpectFiles(want);
}

// More metrics than the ten workers, and fewer.
class PrepareWorkersTest : public PrepareTest, public ::testing::WithParamInterface<int> {};

TEST_P(PrepareWorkersTest, WritesEveryMetric) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  Exports want;
  for (int i = 0; i < GetParam(); ++i) {
    const bool cumulative = i % 2 == 0;
    const Series s = Generated(1000, [i](int k) { return k % 300 + i * 0.5; });
    AddMetric(db, 100 + i, {i % 3, cumulative ? 19 : 8}, s);
    want.Add(100 + i, i % 3, cumulative, cumulative ? Monotonic(s) : s);
  }

  Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ExpectStdout(o.out, static_cast<std::size_t>(GetParam()), want.Lines());
  ExpectFiles(want);
}

INSTANTIATE_TEST_SUITE_P(Prepare, PrepareWorkersTest, ::testing::Values(2, 25));

}  // namespace
