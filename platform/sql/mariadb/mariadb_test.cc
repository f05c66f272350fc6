// The MySQL driver against a real server (the shared one of the test run):
// how column values arrive in scan targets. Its other tests are beside it:
// arguments, statements, connecting.
#include "platform/sql/mariadb/mariadb.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/sql/null.h"
#include "platform/sql/sql.h"
#include "platform/sql/target.h"
#include "platform/sql/testkit/db.h"
#include "platform/sql/testkit/scan.h"
#include "platform/sql/testkit/testkit.h"

namespace {

using platform::Error;
using platform::reflect::Any;
using platform::sql::NullBool;
using platform::sql::NullByte;
using platform::sql::NullFloat64;
using platform::sql::NullInt16;
using platform::sql::NullInt32;
using platform::sql::NullInt64;
using platform::sql::NullString;
using platform::sql::NullTime;
using platform::sql::Target;
using platform::sql::testkit::Bytes;
using platform::sql::testkit::DenormMin;
using platform::sql::testkit::ExpectScans;
using platform::sql::testkit::LeapDay;
using platform::sql::testkit::OpenDB;
using platform::sql::testkit::PointSum;
using platform::sql::testkit::SampleMoment;
using platform::sql::testkit::ScanRow;
using platform::sql::testkit::Subnormal1027;
using platform::sql::testkit::TimePoint;
using platform::sql::testkit::Value;
using platform::sql::testkit::TestDatabase;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(MariadbTest, ColumnTypesArriveInTheirTargets) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  tdb.ExecAll({
      "CREATE TABLE kinds (i64 BIGINT, u32 INT UNSIGNED, u64 BIGINT UNSIGNED, i8 TINYINT,"
      " sum DOUBLE, big DOUBLE, neg DOUBLE, tiny DOUBLE, tinier DOUBLE, f FLOAT, num DECIMAL(10,3),"
      " word VARCHAR(50) CHARACTER SET utf8mb4, bin VARBINARY(16), day DATE,"
      " moment DATETIME(6))",
      // The doubles are computed by the server in its own floating point.
      "INSERT INTO kinds VALUES (-9223372036854775808, 4294967295, 18446744073709551615, -128,"
      " 0.1e0 + 0.2e0, 1e308, -(0.1e0 + 0.2e0), 4.9406564584124654e-324,"
      " POW(2e0, -1074) * 1027, 0.1, 1234.567,"
      " 'Grüße, 東京 🚀', X'00FF000141', '2024-02-29', '2024-02-29 13:45:07.123456')",
  });
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);

  struct Case {
    std::string_view column;
    Value want;
  };
  const Case cases[] = {
      {"i64", std::numeric_limits<std::int64_t>::min()},
      {"u32", std::numeric_limits<std::uint32_t>::max()},
      {"u64", std::numeric_limits<std::uint64_t>::max()},
      {"i8", std::int8_t{-128}},
      {"sum", PointSum},
      {"big", 1e308},
      {"neg", -PointSum},
      {"tiny", DenormMin},
      {"tinier", Subnormal1027},
      {"f", 0.1f},
      // The float itself, widened: its text "0.1" would read as another double.
      {"f", static_cast<double>(0.1f)},
      {"num", 1234.567},
      {"num", std::string("1234.567")},
      {"word", std::string("Grüße, 東京 🚀")},
      {"bin", Bytes{0x00, 0xFF, 0x00, 0x01, 0x41}},
      {"day", LeapDay},
      {"day", std::string("2024-02-29 00:00:00")},
      {"moment", SampleMoment},
      {"moment", std::string("2024-02-29 13:45:07.123456")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("column {} into target alternative {}", c.column, c.want.index()));
    ExpectScans(*db, fmt::format("SELECT {} FROM kinds", c.column), {}, c.want);
  }
}

// Texts longer than the driver's first buffer for a column: the buffer grows
// for a long one, serves a shorter one after it, and grows again for a
// longer one; a second run of the same statement starts from the grown
// buffers.
TEST(MariadbTest, LongTextsGrowTheColumnBuffer) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto pattern = [](std::size_t n, int seed) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return s;
  };
  struct Want {
    std::int64_t id;
    std::string body;
    std::string note;
  };
  const Want want[] = {
      {1, pattern(5000, 1), pattern(10, 2)},
      {2, pattern(100, 3), pattern(90, 4)},
      {3, pattern(9000, 5), pattern(200, 6)},
  };
  tdb.Exec("CREATE TABLE texts (id INT PRIMARY KEY, body MEDIUMBLOB, note VARCHAR(200))");
  for (const Want& w : want) {
    tdb.Exec(fmt::format("INSERT INTO texts VALUES ({}, '{}', '{}')", w.id, w.body, w.note));
  }
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    auto [rows, err] = db->Query("SELECT id, body, note FROM texts ORDER BY id");
    ASSERT_FALSE(err) << err.Text();
    std::size_t n = 0;
    while (rows.Next()) {
      ASSERT_LT(n, std::size(want));
      std::int64_t id = 0;
      std::string body, note;
      const Target targets[] = {Target::Of(id), Target::Of(body), Target::Of(note)};
      ASSERT_FALSE(rows.Scan(targets));
      EXPECT_EQ(id, want[n].id);
      EXPECT_EQ(body.size(), want[n].body.size()) << "row " << n;
      EXPECT_TRUE(body == want[n].body) << "row " << n;
      EXPECT_EQ(note, want[n].note);
      ++n;
    }
    EXPECT_FALSE(rows.Err()) << rows.Err().Text();
    EXPECT_EQ(n, std::size(want));
  }
}

TEST(MariadbTest, NullFillsTheWrappersAndFailsPlainTargets) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  tdb.ExecAll({
      "CREATE TABLE nulls (id INT PRIMARY KEY, b TINYINT UNSIGNED, i16 SMALLINT, i32 INT,"
      " i64 BIGINT, f DOUBLE, ok BOOL, s VARCHAR(20), t DATETIME(6))",
      "INSERT INTO nulls VALUES (1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
      " (2, 200, -300, -70000, 5000000000, 2.5, 1, 'txt', '2024-02-29 13:45:07.123456')",
  });
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);
  constexpr std::string_view selectText =
      "SELECT b, i16, i32, i64, f, ok, s, t FROM nulls WHERE id = ?";

  // Each starts valid and with a value, so that NULL has to reset both.
  NullByte b{7, true};
  NullInt16 i16{7, true};
  NullInt32 i32{7, true};
  NullInt64 i64{7, true};
  NullFloat64 f{7, true};
  NullBool ok{true, true};
  NullString s{"old", true};
  NullTime t{LeapDay, true};
  Error err = ScanRow(*db, selectText, {{Any(1)}}, b, i16, i32, i64, f, ok, s, t);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(b.Valid || i16.Valid || i32.Valid || i64.Valid || f.Valid || ok.Valid || s.Valid ||
               t.Valid);
  EXPECT_EQ(b.Byte, 0);
  EXPECT_EQ(i16.Int16, 0);
  EXPECT_EQ(i32.Int32, 0);
  EXPECT_EQ(i64.Int64, 0);
  EXPECT_EQ(f.Float64, 0);
  EXPECT_FALSE(ok.Bool);
  EXPECT_EQ(s.String, "");
  EXPECT_EQ(t.Time, TimePoint());

  err = ScanRow(*db, selectText, {{Any(2)}}, b, i16, i32, i64, f, ok, s, t);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(b.Valid && i16.Valid && i32.Valid && i64.Valid && f.Valid && ok.Valid && s.Valid &&
              t.Valid);
  EXPECT_EQ(b.Byte, 200);
  EXPECT_EQ(i16.Int16, -300);
  EXPECT_EQ(i32.Int32, -70000);
  EXPECT_EQ(i64.Int64, 5000000000);
  EXPECT_EQ(f.Float64, 2.5);
  EXPECT_TRUE(ok.Bool);
  EXPECT_EQ(s.String, "txt");
  EXPECT_EQ(t.Time, SampleMoment);

  std::int64_t id = 0, plain = 0;
  err = ScanRow(*db, "SELECT id, i64 FROM nulls WHERE id = 1", {}, id, plain);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("column index 1, name \"i64\""));
  EXPECT_THAT(err.Text(), HasSubstr("converting NULL to std::int64_t"));
}

TEST(MariadbTest, ValuesThatDoNotFitTheTargetFail) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  tdb.ExecAll(
      {"CREATE TABLE t (word VARCHAR(20), n SMALLINT)", "INSERT INTO t VALUES ('12ab', 300)"});
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);

  std::int64_t fromText = 7;
  Error err = ScanRow(*db, "SELECT word FROM t", {}, fromText);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("column index 0, name \"word\""));
  EXPECT_THAT(err.Text(), HasSubstr("converting \"12ab\" to std::int64_t: invalid syntax"));
  EXPECT_EQ(fromText, 7);

  std::uint8_t small = 7;
  err = ScanRow(*db, "SELECT n FROM t", {}, small);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("converting 300 to std::uint8_t: value out of range"));
  EXPECT_EQ(small, 7);
}

// The rows of one result go into whatever targets each Scan names: numbers
// copied as they are, then a NULL into a wrapper, then numbers into targets
// of other types, which convert; a NULL into a plain target fails whatever
// came before it.
TEST(MariadbTest, RowsOfOneResultScanIntoTheTargetsEachScanNames) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  tdb.ExecAll({"CREATE TABLE t (id INT PRIMARY KEY, i BIGINT NULL, f DOUBLE NOT NULL)",
               "INSERT INTO t VALUES (1, 1, 0.5), (2, NULL, 1.5), (3, 3, 2.5), (4, 4, 3.5),"
               " (5, NULL, 4.5)"});
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);
  auto [rows, err] = db->Query("SELECT i, f FROM t ORDER BY id");
  ASSERT_FALSE(err) << err.Text();

  std::int64_t i = 0;
  double f = 0;
  ASSERT_TRUE(rows.Next());
  Error serr = rows.Scan(std::array{Target::Of(i), Target::Of(f)});
  ASSERT_FALSE(serr) << serr.Text();
  EXPECT_EQ(i, 1);
  EXPECT_EQ(f, 0.5);

  NullInt64 wrapped{7, true};
  ASSERT_TRUE(rows.Next());
  serr = rows.Scan(std::array{Target::Of(wrapped), Target::Of(f)});
  ASSERT_FALSE(serr) << serr.Text();
  EXPECT_FALSE(wrapped.Valid);
  EXPECT_EQ(f, 1.5);

  ASSERT_TRUE(rows.Next());
  serr = rows.Scan(std::array{Target::Of(i), Target::Of(f)});
  ASSERT_FALSE(serr) << serr.Text();
  EXPECT_EQ(i, 3);
  EXPECT_EQ(f, 2.5);

  double asDouble = 0;
  std::string asText;
  ASSERT_TRUE(rows.Next());
  serr = rows.Scan(std::array{Target::Of(asDouble), Target::Of(asText)});
  ASSERT_FALSE(serr) << serr.Text();
  EXPECT_EQ(asDouble, 4.0);
  EXPECT_EQ(asText, "3.5");

  ASSERT_TRUE(rows.Next());
  serr = rows.Scan(std::array{Target::Of(i), Target::Of(f)});
  EXPECT_EQ(
      serr.Text(),
      R"(sql: Scan error on column index 0, name "i": converting NULL to std::int64_t is unsupported)");
  EXPECT_FALSE(rows.Next());
  EXPECT_FALSE(rows.Err());
}

// A statement is prepared once per connection and its result buffers are
// kept from run to run, yet each run's values arrive in the types that run
// brings: another argument type, or a table changed since the last run.
TEST(MariadbTest, AStatementRunAgainDeliversWhatEachRunBrings) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  tdb.ExecAll(
      {"CREATE TABLE t (id INT PRIMARY KEY, v BIGINT)", "INSERT INTO t VALUES (1, 5000000000)"});
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);

  ExpectScans(*db, "SELECT ?", {{Any(std::int64_t{42})}}, std::int64_t{42});
  ExpectScans(*db, "SELECT ?", {{Any(std::string("forty-two"))}}, std::string("forty-two"));
  ExpectScans(*db, "SELECT ?", {{Any(2.5)}}, 2.5);
  ExpectScans(*db, "SELECT ?", {{Any(std::int64_t{-7})}}, std::int64_t{-7});

  constexpr std::string_view oneValue = "SELECT v FROM t WHERE id = ?";
  ExpectScans(*db, oneValue, {{Any(1)}}, std::int64_t{5000000000});
  tdb.ExecAll({"ALTER TABLE t MODIFY v DOUBLE", "UPDATE t SET v = 2.5"});
  ExpectScans(*db, oneValue, {{Any(1)}}, 2.5);
  EXPECT_EQ(db->GetStats().dialed, 1u) << "every run so far on the first connection";

  constexpr std::string_view everything = "SELECT * FROM t WHERE id = ?";
  std::int64_t id = 0;
  double v = 0;
  Error err = ScanRow(*db, everything, {{Any(1)}}, id, v);
  ASSERT_FALSE(err) << err.Text();
  // A run that brings more columns than there are buffers bound is refused
  // by Connector/C as it refuses a broken protocol: the pool runs it again
  // on a new connection.
  tdb.ExecAll({"ALTER TABLE t ADD COLUMN w VARCHAR(10) NOT NULL DEFAULT 'new'"});
  std::string w;
  const platform::sql::DB::Stats before = db->GetStats();
  err = ScanRow(*db, everything, {{Any(1)}}, id, v, w);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(db->GetStats().retried, before.retried + 1);
  EXPECT_EQ(db->GetStats().dialed, before.dialed + 1);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(v, 2.5);
  EXPECT_EQ(w, "new");
  err = ScanRow(*db, everything, {{Any(1)}}, id, v);
  EXPECT_EQ(err.Text(), "sql: the query gives 3 columns, but the destination takes 2");
}
}  // namespace
