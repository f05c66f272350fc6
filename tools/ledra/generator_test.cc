#include "tools/ledra/generator.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/io/bytes_writer.h"
#include "tools/ledra/catalogue.h"
#include "tools/ledra/series.h"

namespace ledra {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An error is recorded as a non-fatal failure, so the caller still gets whatever text was written
// before it.
std::string scriptOf(const Options& options) {
  platform::io::BytesWriter out;
  auto [summary, err] = WriteScript(options, out);
  EXPECT_FALSE(err) << err.Text();
  return out.Take();
}

// Copies each statement out of its view, so the list stays valid after the sink returns. The
// summary is stored only when the caller passes a place for it.
std::vector<std::string> statementsOf(const Options& options, Summary* summary = nullptr) {
  std::vector<std::string> statements;
  auto [s, err] = Generate(options, [&](std::string_view statement) {
    statements.emplace_back(statement);
    return platform::Error{};
  });
  EXPECT_FALSE(err) << err.Text();
  if (summary) *summary = s;
  return statements;
}

std::int64_t parseInt(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The end check rejects trailing characters: "12x" parses as 12 but stops short of the end.
  // Empty text fails through ec.
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
  return n;
}

// The value stays text so that a test can check how the literal is written as well as the number
// it reads as.
struct Row {
  std::int64_t metricID = 0;
  std::int64_t tm = 0;
  std::string value;
};

// The rows of "INSERT INTO f64 VALUES (a,b,c),(a,b,c)".
std::vector<Row> f64Rows(std::string_view statement) {
  std::vector<Row> rows;
  statement.remove_prefix(std::string_view("INSERT INTO f64 VALUES ").size());
  while (!statement.empty()) {
    std::size_t close = statement.find(')');
    // For "(1,20,3e0),(2..." close is 9, the row is the 8 characters "1,20,3e0", and dropping
    // close + 2 = 11 characters leaves the next "(" in front.
    std::string_view row = statement.substr(1, close - 1);
    std::size_t a = row.find(','), b = row.rfind(',');
    rows.push_back({parseInt(row.substr(0, a)), parseInt(row.substr(a + 1, b - a - 1)),
                    std::string(row.substr(b + 1))});
    // The last row has no comma after it, so close + 2 would be one past the end; remove_prefix
    // must not be given more than the size.
    statement.remove_prefix(std::min(statement.size(), close + 2));
  }
  return rows;
}

TEST(ScriptTest, DependsOnTheSeedAlone) {
  Options options{7, 12, 1500, "ledra"};
  std::string script = scriptOf(options);
  EXPECT_EQ(scriptOf(options), script);
  Options other = options;
  other.seed = 8;
  std::string otherScript = scriptOf(other);
  // Past the comment line, which names the seed.
  EXPECT_NE(otherScript.substr(otherScript.find('\n')), script.substr(script.find('\n')));
  EXPECT_THAT(script, StartsWith("-- ledra-gen -seed 7 -metrics 12 -measures 1500 -database ledra\n"
                                 "DROP DATABASE IF EXISTS `ledra`;\n"));
}

TEST(ScriptTest, MakesTheDatabaseAndTheFourTablesWithTheirKeysBeforeFillingThem) {
  std::vector<std::string> statements = statementsOf({1, 6, 1200, "sample_1"});
  // Three opening statements and four tables make at least seven; stopping here also keeps the
  // indexing below in bounds.
  ASSERT_GE(statements.size(), 7u);
  EXPECT_EQ(statements[0], "DROP DATABASE IF EXISTS `sample_1`");
  EXPECT_EQ(statements[1], "CREATE DATABASE `sample_1`");
  EXPECT_EQ(statements[2], "USE `sample_1`");
  struct Table {
    std::string name;
    std::vector<std::string> columns;
    std::string key;
  };
  // Columns are matched as substrings, so a definition may say more, such as NOT NULL, and still
  // pass.
  const Table tables[] = {
      {"metrics", {"metricID BIGINT NOT NULL", "metricProfileID BIGINT NOT NULL"}, "(metricID)"},
      {"metric_profiles",
       {"profileID BIGINT", "fracDigits BIGINT", "configMetricID BIGINT", "customCategory BIGINT"},
       "(profileID)"},
      {"config_metrics", {"metricID BIGINT", "category BIGINT"}, "(metricID)"},
      {"f64", {"metricID BIGINT", "tm BIGINT", "value DOUBLE"}, "(metricID, tm)"},
  };
  for (const Table& t : tables) {
    std::string create = fmt::format("CREATE TABLE {} (", t.name);
    // Both start at "not found" values: index 0 is the DROP statement, so it can't be a CREATE
    // TABLE, and statements.size() is past the last index. The loop then keeps the first match of
    // each.
    std::size_t made = 0, filled = statements.size();
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (statements[i].starts_with(create) && made == 0) made = i;
      if (statements[i].starts_with(fmt::format("INSERT INTO {} ", t.name)) && filled > i)
        filled = i;
    }
    ASSERT_GT(made, 2u) << t.name << " is not made after USE";
    EXPECT_LT(made, filled) << t.name;
    EXPECT_LT(filled, statements.size()) << t.name << " is not filled";
    for (const std::string& column : t.columns) {
      EXPECT_THAT(statements[made], HasSubstr(column)) << t.name;
    }
    EXPECT_THAT(statements[made], HasSubstr(fmt::format("PRIMARY KEY {}", t.key)));
  }
}

TEST(ScriptTest, MeasuresComeInKeyOrderInOneTransactionAndReadBackExactly) {
  Options options{5, 9, 2500, "ledra"};
  Summary summary;
  std::vector<std::string> statements = statementsOf(options, &summary);
  std::vector<Row> rows;
  int begun = 0, committed = 0;
  for (const std::string& s : statements) {
    begun += s == "START TRANSACTION";
    committed += s == "COMMIT";
    if (s.starts_with("INSERT INTO f64 ")) {
      // Holds only between START TRANSACTION and COMMIT, so an INSERT outside the transaction
      // fails here.
      EXPECT_TRUE(begun == 1 && committed == 0);
      std::vector<Row> more = f64Rows(s);
      EXPECT_LE(more.size(), 10'000u);
      rows.insert(rows.end(), more.begin(), more.end());
    }
  }
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(committed, 1);
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), summary.measures);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // Pairs compare by metricID first and then tm, so (1, 90) comes before (2, 10). The comparison
    // is strict, which also rules out two rows with the same primary key.
    ASSERT_LT(std::pair(rows[i - 1].metricID, rows[i - 1].tm),
              std::pair(rows[i].metricID, rows[i].tm));
  }

  // Same seed, metrics and measures as the options above; with other numbers the series would not
  // match the rows.
  Catalogue c = MakeCatalogue(5, 9, 2500);
  std::size_t next = 0;
  for (const Metric& m : c.metrics) {
    Series series(m);
    Measure x;
    while (series.Next(&x) && next < rows.size()) {
      const Row& row = rows[next++];
      ASSERT_EQ(row.metricID, m.id);
      ASSERT_EQ(row.tm, x.tm);
      // A DOUBLE literal, of exactly the value made.
      ASSERT_THAT(row.value, HasSubstr("e"));
      // from_chars gives the double nearest to the text, so exact equality holds only if the
      // literal carries enough digits to identify the value.
      double read = 0;
      std::from_chars(row.value.data(), row.value.data() + row.value.size(), read);
      ASSERT_EQ(read, x.value) << row.value;
    }
  }
  // Fails when the script holds rows beyond those the series produced.
  EXPECT_EQ(next, rows.size());
}

// The script drops a database named to it, and the default one only when
// told to replace it; else it opens with statements that fail when the
// default exists, before any that changes something. The comment line gives
// the options as the command line had them.
TEST(ScriptTest, DropsOnlyADatabaseNamedOrToBeReplaced) {
  struct Case {
    std::string database;
    bool replace;
    std::string_view flags;  // on the comment line, past the sizes
    std::string_view made;
    bool drops;
  };
  const Case cases[] = {
      {"", false, "", "ledra", false},
      {"", true, " -replace", "ledra", true},
      {"ledra", false, " -database ledra", "ledra", true},
      {"other", false, " -database other", "other", true},
      {"other", true, " -database other -replace", "other", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("database \"{}\", replace {}", c.database, c.replace));
    Options options{2, 3, 10, c.database, DefaultShortPercent, c.replace};
    EXPECT_EQ(DropsDatabase(options), c.drops);
    EXPECT_EQ(DatabaseName(options), c.made);
    std::string script = scriptOf(options);
    EXPECT_EQ(script.substr(0, script.find('\n')),
              fmt::format("-- ledra-gen -seed 2 -metrics 3 -measures 10{}", c.flags));

    std::vector<std::string> statements = statementsOf(options);
    const std::string create = fmt::format("CREATE DATABASE `{}`", c.made);
    auto made = std::find(statements.begin(), statements.end(), create);
    ASSERT_NE(made, statements.end());
    std::vector<std::string> opening(statements.begin(), made);
    for (auto s = made; s != statements.end(); ++s) {
      EXPECT_THAT(*s, Not(HasSubstr("DROP "))) << "after " << create;
    }
    if (c.drops) {
      EXPECT_THAT(opening, ElementsAre(fmt::format("DROP DATABASE IF EXISTS `{}`", c.made)));
    } else {
      EXPECT_THAT(opening, Each(Not(HasSubstr("DROP "))));
      EXPECT_THAT(opening, Contains(HasSubstr("database ledra exists and is left alone")));
    }
  }
}

// The export drops the leading negative values of a cumulative series, and
// then writes no file for fewer than 1000 measures.
TEST(ScriptTest, SummaryCountsTheSeriesTheExportSkips) {
  auto [summary, err] =
      Generate({3, 200, 5000, "ledra"}, [](std::string_view) { return platform::Error{}; });
  ASSERT_FALSE(err) << err.Text();
  Summary want;
  // Works the counts out independently from the series; the arguments must equal the options given
  // to Generate above.
  for (const Metric& m : MakeCatalogue(3, 200, 5000).metrics) {
    Series series(m);
    Measure x;
    // Counts the measures left after the leading negatives of a cumulative series. Once one is
    // kept, later negatives count too: -5, -2, 0, 7, -1, 9 gives 4. An instant series keeps them
    // all.
    std::int64_t kept = 0;
    while (series.Next(&x)) kept += !m.cumulative || kept > 0 || x.value >= 0;
    ++want.metrics;
    ++(m.cumulative ? want.cumulative : want.instant);
    // 999 kept measures count as not exported, 1000 do not.
    want.notExported += kept < 1000;
    // Adds the full length of the series, including the negatives left out of kept.
    want.measures += m.measures;
  }
  EXPECT_EQ(summary.metrics, want.metrics);
  EXPECT_EQ(summary.cumulative, want.cumulative);
  EXPECT_EQ(summary.instant, want.instant);
  EXPECT_EQ(summary.notExported, want.notExported);
  EXPECT_EQ(summary.measures, want.measures);
}

TEST(OptionsTest, OutOfRangeValuesNameTheirOption) {
  // The longest accepted database name and one character more.
  const std::string longest(64, 'x'), tooLong(65, 'x');
  struct Case {
    std::int64_t metrics;
    std::int64_t measures;
    std::string_view database;
    std::string_view error;
  };
  // An empty error means the options are accepted. The sizes are tried at both inclusive limits
  // and one step beyond each.
  const Case cases[] = {
      {0, 0, "a", ""},
      {1'000'000, 100'000'000, longest, ""},
      {3, 10, "Ledra_2$", ""},
      {-1, 10, "ledra", "-metrics"},
      {1'000'001, 10, "ledra", "-metrics"},
      {3, -1, "ledra", "-measures"},
      {3, 100'000'001, "ledra", "-measures"},
      {3, 10, "", ""},  // the default database
      {3, 10, tooLong, "-database"},
      {3, 10, "a`; DROP DATABASE b", "-database"},
      {3, 10, "a-b", "-database"},
  };
  for (const auto& [percent, error] : {std::pair<std::int64_t, std::string_view>{0, ""},
                                       {100, ""}, {-1, "-short"}, {101, "-short"}}) {
    Options options{1, 3, 10, "ledra", percent};
    // Every text starts with an empty prefix, so for 0 and 100 this proves nothing; the check
    // below is what shows they are accepted.
    EXPECT_THAT(CheckOptions(options).Text(), StartsWith(std::string(error))) << percent;
    if (error.empty()) {
      EXPECT_FALSE(CheckOptions(options));
    }
  }
  for (const Case& c : cases) {
    // The seed is negative in all cases, so the accepted ones also show that a seed has no lower
    // limit at zero.
    Options options{-5, c.metrics, c.measures, std::string(c.database)};
    SCOPED_TRACE(fmt::format("{} {} {}", c.metrics, c.measures, c.database));
    platform::Error err = CheckOptions(options);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_THAT(err.Text(), StartsWith(c.error));
      // Generate must check the options before it hands over anything, so a single call of this
      // sink is a failure.
      auto [summary, genErr] = Generate(options, [](std::string_view) {
        ADD_FAILURE() << "a statement for options out of range";
        return platform::Error{};
      });
      EXPECT_EQ(genErr.Text(), err.Text());
    }
  }
}

}  // namespace
}  // namespace ledra
