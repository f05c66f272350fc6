// The MySQL driver against a real server (the shared one of the test run):
// how arguments travel.
#include "platform/sql/mariadb/mariadb.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/reflect/any.h"
#include "platform/sql/null.h"
#include "platform/sql/sql.h"
#include "platform/sql/testkit/db.h"
#include "platform/sql/testkit/scan.h"
#include "platform/sql/testkit/testkit.h"

namespace {

using platform::reflect::Any;
using platform::sql::DB;
using platform::sql::NullInt64;
using platform::sql::testkit::Bytes;
using platform::sql::testkit::DenormMin;
using platform::sql::testkit::ExpectScans;
using platform::sql::testkit::HexOf;
using platform::sql::testkit::OpenDB;
using platform::sql::testkit::PointSum;
using platform::sql::testkit::SampleMoment;
using platform::sql::testkit::ScanRow;
using platform::sql::testkit::Subnormal1027;
using platform::sql::testkit::Value;
using platform::sql::testkit::QueryInt;
using platform::sql::testkit::TestDatabase;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(MariadbTest, ArgumentsRoundTrip) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);

  const Value values[] = {
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::int32_t>::min(),
      std::uint8_t{255},
      std::numeric_limits<std::uint64_t>::max(),
      PointSum,
      -PointSum,
      DenormMin,
      Subnormal1027,
      1e308,
      0.1f,
      true,
      false,
      std::string("x' OR '1'='1"),
      std::string(R"(back\slash "double" 'single' \' \0 --)"),
      std::string("zero\0inside\0", 12),
      std::string("Grüße, 東京 🚀"),
      std::string(),
      Bytes{0x00, 0xFF, 0x00, '\'', '\\', 0x80},
      Bytes{},
      SampleMoment,
  };
  for (const Value& v : values) {
    SCOPED_TRACE(fmt::format("alternative {}", v.index()));
    std::visit([&](const auto& x) { ExpectScans(*db, "SELECT ?", {{Any(x)}}, v); }, v);
  }

  NullInt64 got{7, false};
  ASSERT_FALSE(ScanRow(*db, "SELECT ?", {{Any(NullInt64{42, true})}}, got));
  EXPECT_TRUE(got.Valid);
  EXPECT_EQ(got.Int64, 42);
  got = {7, true};
  ASSERT_FALSE(ScanRow(*db, "SELECT ?", {{Any(NullInt64{42, false})}}, got));
  EXPECT_FALSE(got.Valid);
  EXPECT_EQ(got.Int64, 0);

  // What the server itself makes of the values: compared in SQL, against
  // literals and the server's own arithmetic.
  struct Compare {
    std::string_view sql;
    Any arg;
  };
  const Compare compares[] = {
      {"SELECT ? = 18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"SELECT ? = -9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"SELECT ? = 0.1e0 + 0.2e0", PointSum},
      {"SELECT ? <> 0.3e0", PointSum},
      {"SELECT ? = POW(2e0, -1074)", DenormMin},
      {"SELECT ? = CAST(0.1e0 AS FLOAT)", 0.1f},
      {"SELECT ATAN2(?, -1e0) < 0", -0.0},
      {"SELECT ATAN2(?, -1e0) > 0", 0.0},
      {"SELECT ? = TIMESTAMP'2024-02-29 13:45:07.123456'", SampleMoment},
      {"SELECT ? IS NULL", Any()},
      {"SELECT ? IS NULL", NullInt64{42, false}},
      {"SELECT ? = 42", NullInt64{42, true}},
      {"SELECT ? IS TRUE", true},
      {"SELECT HEX(?) = ''", Bytes{}},
      {"SELECT ? = 'x'' OR ''1''=''1'", "x' OR '1'='1"},
  };
  for (const Compare& c : compares) {
    EXPECT_EQ(QueryInt(*db, c.sql, {&c.arg, 1}), 1) << c.sql;
  }

  // The exact bytes the server received.
  const std::string texts[] = {std::string("zero\0inside\0", 12), "x' OR '1'='1", R"(\'\"\\%_)"};
  for (const std::string& s : texts) {
    std::string hex;
    ASSERT_FALSE(ScanRow(*db, "SELECT HEX(?)", {{Any(s)}}, hex));
    EXPECT_EQ(hex, HexOf(s));
    ASSERT_FALSE(ScanRow(*db, "SELECT HEX(?)", {{Any(Bytes(s.begin(), s.end()))}}, hex));
    EXPECT_EQ(hex, HexOf(s));
  }
}

// A text that reads as SQL stays a value: it matches only a stored copy of
// itself, never every row.
TEST(MariadbTest, PlaceholderTextsAreNeverSQL) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  tdb.Exec("CREATE TABLE words (w VARCHAR(100))");
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);
  const std::string hostile = "x' OR '1'='1";
  for (const std::string& w : {std::string("x"), std::string("y"), hostile}) {
    auto [rows, err] = db->Query("INSERT INTO words VALUES (?)", {{Any(w)}});
    ASSERT_FALSE(err) << err.Text();
  }
  constexpr std::string_view countQuery = "SELECT COUNT(*) FROM words WHERE w = ?";
  EXPECT_EQ(QueryInt(*db, countQuery, {{Any(hostile)}}), 1);
  EXPECT_EQ(QueryInt(*db, countQuery, {{Any("z' OR '1'='1")}}), 0);
  EXPECT_EQ(QueryInt(*db, countQuery, {{Any("y'; DELETE FROM words; --")}}), 0);
  EXPECT_EQ(tdb.QueryInt("SELECT COUNT(*) FROM words"), 3);
}

TEST(MariadbTest, ArgumentsThatDoNotMatchThePlaceholdersFail) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);
  struct Case {
    std::string_view sql;
    std::vector<std::int64_t> args;
    std::string_view message;
  };
  const Case cases[] = {
      {"SELECT ?, ?", {1}, "the statement has 2 placeholders, but 1 arguments were given"},
      {"SELECT ?", {}, "the statement has 1 placeholders, but 0 arguments were given"},
      {"SELECT 1", {1, 2}, "the statement has 0 placeholders, but 2 arguments were given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<Any> args(c.args.begin(), c.args.end());
    auto [rows, err] = db->Query(c.sql, args);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), HasSubstr(c.message));
    EXPECT_EQ(rows.ColumnCount(), 0u);
    EXPECT_FALSE(rows.Next());
    // The driver's own check: nothing was sent, the connection is fine.
    EXPECT_EQ(QueryInt(*db, "SELECT ? + 1", {{Any(1)}}), 2);
  }
  // A value the driver cannot send is refused the same way.
  auto [rows, err] = db->Query("SELECT ?", {{Any(std::vector<std::int64_t>{1, 2})}});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("argument 0 has a type that cannot be sent"));
  EXPECT_EQ(QueryInt(*db, "SELECT ? + 1", {{Any(1)}}), 2);

  const DB::Stats stats = db->GetStats();
  EXPECT_EQ(stats.dialed, 1u);
  EXPECT_EQ(stats.retried, 0u);
}

}  // namespace
