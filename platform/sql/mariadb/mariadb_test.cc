// The MySQL driver against a real server (the shared one of the test run):
// how column values arrive in scan targets, how arguments travel, and what
// the driver and the pool do with the server's refusals.

#include "platform/sql/mariadb/mariadb.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/net/testkit/loopback_socket.h"
#include "platform/reflect/any.h"
#include "platform/sql/null.h"
#include "platform/sql/sql.h"
#include "platform/sql/target.h"
#include "platform/sql/testkit/db.h"
#include "platform/sql/testkit/testkit.h"

namespace {

using platform::Error;
using platform::net::testkit::LoopbackSocket;
using platform::reflect::Any;
using platform::sql::DB;
using platform::sql::NullBool;
using platform::sql::NullByte;
using platform::sql::NullFloat64;
using platform::sql::NullInt16;
using platform::sql::NullInt32;
using platform::sql::NullInt64;
using platform::sql::NullString;
using platform::sql::NullTime;
using platform::sql::Rows;
using platform::sql::Target;
using platform::sql::mariadb::ServerError;
using platform::sql::testkit::OpenDB;
using platform::sql::testkit::QueryInt;
using platform::sql::testkit::TestDatabase;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;
using TimePoint = std::chrono::system_clock::time_point;
using namespace std::chrono_literals;

// Scans the single row of a query into out..., in column order.
template <class... T>
Error scanRow(DB& db, std::string_view sql, std::span<const Any> args, T&... out) {
  const std::array<Target, sizeof...(T)> targets{Target::Of(out)...};
  return db.QueryRow(sql, args).Scan(targets);
}

// 2024-02-29 13:45:07.123456, a leap day with every field set.
const TimePoint sampleMoment =
    std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) + 13h + 45min + 7s + 123456us;
const TimePoint leapDay = std::chrono::sys_days(std::chrono::year(2024) / 2 / 29);

// Values whose exact bits are the point: a sum that needs all seventeen
// digits, the smallest subnormal and a multiple of it. (A negative zero is
// not among them: the server stores and sends every zero as +0, its own -0e0
// too, so its sign is checked where the server computes with an argument.)
const double pointSum = 0.1 + 0.2;
const double denormMin = std::numeric_limits<double>::denorm_min();
const double subnormal1027 = 1027 * denormMin;

// A value of a scan target's type, compared bit for bit where it is floating
// point and printed so that a difference shows.
using Value =
    std::variant<bool, std::int8_t, std::uint8_t, std::int32_t, std::int64_t, std::uint32_t,
                 std::uint64_t, float, double, std::string, Bytes, TimePoint>;

template <class T>
bool sameBits(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  } else {
    return a == b;
  }
}

template <class T>
std::string show(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    return fmt::format("{} ({:a})", v, v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return fmt::format("bytes {{{}}}", fmt::join(v, ","));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return fmt::format("text of {} bytes \"{}\"", v.size(), v);
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    return fmt::format(
        "{} us since 1970",
        std::chrono::duration_cast<std::chrono::microseconds>(v.time_since_epoch()).count());
  } else {
    return fmt::format("{}", v);
  }
}

// Runs a one-column query and scans its single value into a target of the
// type of want, which it must then equal.
void expectScans(DB& db, std::string_view sql, std::span<const Any> args, const Value& want) {
  std::visit(
      [&](const auto& w) {
        using T = std::decay_t<decltype(w)>;
        T got{};
        Error err = scanRow(db, sql, args, got);
        ASSERT_FALSE(err) << err.Text();
        EXPECT_TRUE(sameBits(got, w)) << "got " << show(got) << "\nwant " << show(w);
      },
      want);
}

std::string hexOf(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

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
      {"sum", pointSum},
      {"big", 1e308},
      {"neg", -pointSum},
      {"tiny", denormMin},
      {"tinier", subnormal1027},
      {"f", 0.1f},
      // The float itself, widened: its text "0.1" would read as another double.
      {"f", static_cast<double>(0.1f)},
      {"num", 1234.567},
      {"num", std::string("1234.567")},
      {"word", std::string("Grüße, 東京 🚀")},
      {"bin", Bytes{0x00, 0xFF, 0x00, 0x01, 0x41}},
      {"day", leapDay},
      {"day", std::string("2024-02-29 00:00:00")},
      {"moment", sampleMoment},
      {"moment", std::string("2024-02-29 13:45:07.123456")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("column {} into target alternative {}", c.column, c.want.index()));
    expectScans(*db, fmt::format("SELECT {} FROM kinds", c.column), {}, c.want);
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
  NullTime t{leapDay, true};
  Error err = scanRow(*db, selectText, {{Any(1)}}, b, i16, i32, i64, f, ok, s, t);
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

  err = scanRow(*db, selectText, {{Any(2)}}, b, i16, i32, i64, f, ok, s, t);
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
  EXPECT_EQ(t.Time, sampleMoment);

  std::int64_t id = 0, plain = 0;
  err = scanRow(*db, "SELECT id, i64 FROM nulls WHERE id = 1", {}, id, plain);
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
  Error err = scanRow(*db, "SELECT word FROM t", {}, fromText);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("column index 0, name \"word\""));
  EXPECT_THAT(err.Text(), HasSubstr("converting \"12ab\" to std::int64_t: invalid syntax"));
  EXPECT_EQ(fromText, 7);

  std::uint8_t small = 7;
  err = scanRow(*db, "SELECT n FROM t", {}, small);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("converting 300 to std::uint8_t: value out of range"));
  EXPECT_EQ(small, 7);
}

// Each argument goes to the server as a placeholder's value and comes back
// as the same value of the same type.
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
      pointSum,
      -pointSum,
      denormMin,
      subnormal1027,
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
      sampleMoment,
  };
  for (const Value& v : values) {
    SCOPED_TRACE(fmt::format("alternative {}", v.index()));
    std::visit([&](const auto& x) { expectScans(*db, "SELECT ?", {{Any(x)}}, v); }, v);
  }

  NullInt64 got{7, false};
  ASSERT_FALSE(scanRow(*db, "SELECT ?", {{Any(NullInt64{42, true})}}, got));
  EXPECT_TRUE(got.Valid);
  EXPECT_EQ(got.Int64, 42);
  got = {7, true};
  ASSERT_FALSE(scanRow(*db, "SELECT ?", {{Any(NullInt64{42, false})}}, got));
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
      {"SELECT ? = 0.1e0 + 0.2e0", pointSum},
      {"SELECT ? <> 0.3e0", pointSum},
      {"SELECT ? = POW(2e0, -1074)", denormMin},
      {"SELECT ? = CAST(0.1e0 AS FLOAT)", 0.1f},
      {"SELECT ATAN2(?, -1e0) < 0", -0.0},
      {"SELECT ATAN2(?, -1e0) > 0", 0.0},
      {"SELECT ? = TIMESTAMP'2024-02-29 13:45:07.123456'", sampleMoment},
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
    ASSERT_FALSE(scanRow(*db, "SELECT HEX(?)", {{Any(s)}}, hex));
    EXPECT_EQ(hex, hexOf(s));
    ASSERT_FALSE(scanRow(*db, "SELECT HEX(?)", {{Any(Bytes(s.begin(), s.end()))}}, hex));
    EXPECT_EQ(hex, hexOf(s));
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

TEST(MariadbTest, ServerRefusalsCarryTheServersErrorAndKeepTheConnection) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  tdb.ExecAll({"CREATE TABLE one (n INT PRIMARY KEY)", "INSERT INTO one VALUES (1)"});
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);
  struct Case {
    std::string_view sql;
    unsigned number;
    std::string_view sqlState;
    std::string_view message;
  };
  const Case cases[] = {
      {"SELEC 1", 1064, "42000", "You have an error in your SQL syntax"},
      {"SELECT n FROM nope", 1146, "42S02", "nope' doesn't exist"},
      // Refused when run, not when prepared.
      {"INSERT INTO one VALUES (1)", 1062, "23000", "Duplicate entry '1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    for (int run = 0; run < 2; ++run) {
      auto [rows, err] = db->Query(c.sql);
      ASSERT_TRUE(err);
      const auto* e = err.As<ServerError>();
      ASSERT_NE(e, nullptr) << err.Text();
      EXPECT_EQ(e->Number, c.number);
      EXPECT_EQ(e->SQLState, c.sqlState);
      EXPECT_EQ(err.Text(), e->Message);
      EXPECT_THAT(e->Message, HasSubstr(c.message));
      EXPECT_EQ(QueryInt(*db, "SELECT COUNT(*) FROM one"), 1);
    }
  }
  const DB::Stats stats = db->GetStats();
  EXPECT_EQ(stats.dialed, 1u);
  EXPECT_EQ(stats.open, 1u);
  EXPECT_EQ(stats.retried, 0u);
}

// The counter is read through the pool's one connection itself, so it is
// that connection's own count, whatever other tests do on the server.
TEST(MariadbTest, AStatementIsPreparedOncePerConnection) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);
  constexpr std::string_view prepares =
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
      " WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'";
  const std::int64_t before = QueryInt(*db, prepares);
  for (std::int64_t i = 0; i < 100; ++i) {
    ASSERT_EQ(QueryInt(*db, "SELECT ? * 3", {{Any(i)}}), i * 3);
  }
  const std::int64_t after = QueryInt(*db, prepares);
  EXPECT_EQ(after - before, 1);
  EXPECT_EQ(db->GetStats().dialed, 1u);
}

// Texts that differ (IN lists of many lengths, say) must not pile up
// prepared statements on the server without end.
TEST(MariadbTest, AConnectionKeepsABoundedNumberOfStatements) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);
  for (std::int64_t i = 0; i < 200; ++i) {
    const std::string sql = fmt::format("SELECT ? + {}", i);
    ASSERT_EQ(QueryInt(*db, sql, {{Any(i)}}), 2 * i) << sql;
  }
  const std::int64_t open =
      QueryInt(*db,
               "SELECT SUM(IF(VARIABLE_NAME = 'COM_STMT_PREPARE', 1, -1) * VARIABLE_VALUE)"
               " FROM information_schema.SESSION_STATUS"
               " WHERE VARIABLE_NAME IN ('COM_STMT_PREPARE', 'COM_STMT_CLOSE')");
  EXPECT_GT(open, 0);
  EXPECT_LE(open, 64);
  EXPECT_EQ(QueryInt(*db, "SELECT ? + 0", {{Any(5)}}), 5);
  EXPECT_EQ(db->GetStats().dialed, 1u);
}

TEST(MariadbTest, ALongResultClosedEarlyLeavesTheConnectionReady) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto db = OpenDB(tdb.DSN());
  ASSERT_TRUE(db);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    auto [rows, err] = db->Query("SELECT seq FROM seq_1_to_1000000");
    ASSERT_FALSE(err) << err.Text();
    for (std::int64_t want = 1; want <= 3; ++want) {
      ASSERT_TRUE(rows.Next()) << rows.Err().Text();
      std::int64_t seq = 0;
      const Target target = Target::Of(seq);
      ASSERT_FALSE(rows.Scan({&target, 1}));
      EXPECT_EQ(seq, want);
    }
    rows.Close();
    EXPECT_FALSE(rows.Next());
    EXPECT_FALSE(rows.Err());
    EXPECT_EQ(QueryInt(*db, "SELECT ? + 1", {{Any(run)}}), run + 1);
    EXPECT_EQ(QueryInt(*db, "SELECT SUM(seq) FROM seq_1_to_1000"), 500500);
  }
  const DB::Stats stats = db->GetStats();
  EXPECT_EQ(stats.dialed, 1u);
  EXPECT_EQ(stats.idle, 1u);
}

std::string randomPassword() {
  static constexpr std::string_view chars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
  std::string s(24, ' ');
  for (char& c : s) c = chars[pick(rd)];
  return s;
}

// An account of the test's own, allowed to read tdb's database, with a
// password made up here and never printed, not even by a failing check;
// dropped when the object goes. options follow CREATE USER's password
// ("WITH MAX_USER_CONNECTIONS 1").
class Account {
 public:
  Account(DB& root, TestDatabase& tdb, std::string_view options = "")
      : tdb_(tdb), user_(fmt::format("u{}", tdb.Name())), password_(randomPassword()) {
    // The account takes the password's hash, made by the server from a
    // bound value, so that the password is in no statement text a failure
    // would print.
    std::string hash;
    EXPECT_FALSE(scanRow(root, "SELECT PASSWORD(?)", {{Any(password_)}}, hash));
    tdb.Exec(fmt::format("CREATE USER {} IDENTIFIED BY PASSWORD '{}' {}", Name(), hash, options));
    tdb.Exec(fmt::format("GRANT SELECT ON `{}`.* TO {}", tdb.Name(), Name()));
  }
  ~Account() { tdb_.Exec(fmt::format("DROP USER IF EXISTS {}", Name())); }
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  std::string Name() const { return fmt::format("'{}'@'127.0.0.1'", user_); }
  const std::string& Password() const { return password_; }
  std::string DSN(const std::string& password) const {
    return fmt::format("{}:{}@tcp({})/{}", user_, password, tdb_.Addr(), tdb_.Name());
  }
  std::string DSN() const { return DSN(password_); }

 private:
  TestDatabase& tdb_;
  std::string user_;
  std::string password_;
};

TEST(MariadbTest, AWrongPasswordFailsAtTheFirstQueryWithoutShowingIt) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto root = OpenDB(tdb.DSN());
  ASSERT_TRUE(root);
  const Account account(*root, tdb);
  ASSERT_FALSE(HasFailure());
  const std::string& right = account.Password();
  const std::string wrong = randomPassword();
  ASSERT_TRUE(right != wrong);

  // The account works: the refusal below is the password's doing.
  auto good = OpenDB(account.DSN());
  ASSERT_TRUE(good);
  EXPECT_EQ(QueryInt(*good, "SELECT 7"), 7);

  auto [bad, openErr] = platform::sql::Open("mysql", account.DSN(wrong));
  ASSERT_FALSE(openErr);
  EXPECT_EQ(bad->GetStats().dialed, 0u);
  auto [rows, err] = bad->Query("SELECT 7");
  ASSERT_TRUE(err);
  const auto* e = err.As<ServerError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Number, 1045u);
  const std::string text = err.Text();
  EXPECT_THAT(text, HasSubstr("Access denied"));
  EXPECT_TRUE(text.find(right) == std::string::npos) << "the error shows the account's password";
  EXPECT_TRUE(text.find(wrong) == std::string::npos) << "the error shows the password tried";
  EXPECT_EQ(bad->GetStats().open, 0u);
}

// An account that may hold one connection: the server refuses a second
// with its error of a user's limit, and a query that meets it waits for the
// pool's connection in use.
TEST(MariadbTest, AQueryAtTheUsersConnectionLimitWaitsForThePoolsConnection) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto root = OpenDB(tdb.DSN());
  ASSERT_TRUE(root);
  const Account account(*root, tdb, "WITH MAX_USER_CONNECTIONS 1");
  ASSERT_FALSE(HasFailure());
  auto db = OpenDB(account.DSN());
  ASSERT_TRUE(db);
  auto other = OpenDB(account.DSN());
  ASSERT_TRUE(other);

  auto [held, err] = db->Query("SELECT seq FROM seq_1_to_3");
  ASSERT_FALSE(err) << err.Text();
  // Another pool of the account, with no connection of its own, fails.
  auto [refused, limitErr] = other->Query("SELECT 1");
  const auto* e = limitErr.As<ServerError>();
  ASSERT_NE(e, nullptr) << limitErr.Text();
  EXPECT_EQ(e->Number, 1226u) << limitErr.Text();
  EXPECT_THAT(limitErr.Text(), HasSubstr("max_user_connections"));

  auto waiting = std::async(std::launch::async, [db] { return QueryInt(*db, "SELECT 7"); });
  // Bounded: a query that never waits, or never ends, fails the test.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (db->GetStats().waited == 0 && std::chrono::steady_clock::now() < deadline &&
         waiting.wait_for(1ms) != std::future_status::ready) {
  }
  EXPECT_EQ(db->GetStats().waited, 1u);
  held.Close();
  if (waiting.wait_for(30s) != std::future_status::ready) {
    db->Close();  // ends the wait, so that the thread can be joined
    FAIL() << "the query still waits 30 s after the connection came back";
  }
  EXPECT_EQ(waiting.get(), 7);
  const DB::Stats stats = db->GetStats();
  EXPECT_EQ(stats.dialed, 1u);
  EXPECT_EQ(stats.open, 1u);
}

// A descriptor closed when it goes.
struct Closer {
  int fd;
  ~Closer() { close(fd); }
};

// A Unix socket bound to a path under a fresh folder. Until it listens,
// connecting there is refused.
struct BoundUnixSocket {
  BoundUnixSocket() : fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    EXPECT_GE(fd, 0);
    folder = std::filesystem::temp_directory_path() /
             fmt::format("halvik-mariadb-test-{}-{}", getpid(), fd);
    std::filesystem::create_directories(folder);
    path = (folder / "mysqld.sock").string();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.data(), path.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  }
  ~BoundUnixSocket() { std::filesystem::remove_all(folder); }

  int fd;
  Closer closer{fd};
  std::filesystem::path folder;
  std::string path;
};

TEST(MariadbTest, AServerThatCannotBeReachedFailsAtTheFirstQueryAndSaysWhy) {
  // Ports and sockets bound but not listening refuse connections for as
  // long as they are held, so nothing else can answer there meanwhile.
  const LoopbackSocket tcp;
  const BoundUnixSocket unixSocket;
  ASSERT_FALSE(HasFailure());
  const std::string missingSocket = (unixSocket.folder / "none.sock").string();
  struct Case {
    std::string dsn;
    std::string head;  // Connector/C's own text starts so
    std::string tail;  // the address and the system's reason
  } cases[] = {
      {fmt::format("root@tcp(127.0.0.1:{})/", tcp.Port()), "Can't connect to server on '127.0.0.1'",
       fmt::format(" [tcp 127.0.0.1:{}: connection refused]", tcp.Port())},
      {fmt::format("root@unix({})/", missingSocket), "Can't connect to local server through socket",
       fmt::format(" [unix {}: no such file or directory]", missingSocket)},
      {fmt::format("root@unix({})/", unixSocket.path),
       "Can't connect to local server through socket",
       fmt::format(" [unix {}: connection refused]", unixSocket.path)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto db = OpenDB(c.dsn);
    ASSERT_TRUE(db);
    auto [rows, err] = db->Query("SELECT 1");
    ASSERT_TRUE(err);
    const auto* e = err.As<ServerError>();
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_TRUE(platform::sql::mariadb::ConnectionLost(e->Number)) << err.Text();
    EXPECT_THAT(err.Text(), StartsWith(c.head));
    EXPECT_THAT(err.Text(), EndsWith(c.tail));
    EXPECT_EQ(db->GetStats().dialed, 0u);
  }
}

// A listener that never accepts: the system completes the client's connect
// all the same, and then nothing is ever sent.
TEST(MariadbTest, AServerThatNeverGreetsFailsAfterTheConnectTimeOut) {
  LoopbackSocket silent;
  silent.Listen();
  ASSERT_FALSE(HasFailure());
  auto db = OpenDB(fmt::format("root@tcp(127.0.0.1:{})/?timeout=1s", silent.Port()));
  ASSERT_TRUE(db);
  auto failure = std::async(std::launch::async, [db] {
    auto [rows, err] = db->Query("SELECT 1");
    return err;
  });
  // The bound keeps a hang from hanging the test run; a query still waiting
  // then is left behind with the process.
  if (failure.wait_for(60s) != std::future_status::ready) {
    std::thread([f = std::move(failure)]() mutable { f.wait(); }).detach();
    FAIL() << "the query still waits for the greeting after 60 s";
  }
  const Error err = failure.get();
  ASSERT_TRUE(err);
  const auto* e = err.As<ServerError>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_TRUE(platform::sql::mariadb::ConnectionLost(e->Number)) << err.Text();
  EXPECT_THAT(err.Text(), EndsWith(fmt::format(
                              " [tcp 127.0.0.1:{}: no answer within the connect time-out of 1s]",
                              silent.Port())));
  EXPECT_EQ(db->GetStats().open, 0u);
}

// The connect time-out is the connection's alone: a statement waits for its
// rows as long as it takes, unless the setting bounds reads too.
TEST(MariadbTest, AStatementWaitsWithoutLimitUnlessTheSettingSetsOne) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto patient = OpenDB(tdb.DSN() + "?timeout=1s");
  ASSERT_TRUE(patient);
  EXPECT_EQ(QueryInt(*patient, "SELECT SLEEP(2)"), 0);

  auto hasty = OpenDB(tdb.DSN() + "?readTimeout=1s");
  ASSERT_TRUE(hasty);
  EXPECT_EQ(QueryInt(*hasty, "SELECT 7"), 7);
  auto [rows, err] = hasty->Query("SELECT SLEEP(2)");
  const auto* e = err.As<ServerError>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_TRUE(platform::sql::mariadb::ConnectionLost(e->Number)) << err.Text();
  // Broken before any row: run once more on a new connection, which the
  // time-out cuts as well.
  const DB::Stats stats = hasty->GetStats();
  EXPECT_EQ(stats.retried, 1u);
  EXPECT_EQ(stats.dialed, 2u);
  EXPECT_EQ(stats.open, 0u);
}

// However short, a positive read time-out bounds a statement: it waits the
// driver's least, a second, and never becomes none.
TEST(MariadbTest, ATinyReadTimeOutStillCutsASlowStatement) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  for (const char* timeout : {"1ns", "0.5ns", "0.0000000001s"}) {
    SCOPED_TRACE(timeout);
    auto db = OpenDB(tdb.DSN() + "?readTimeout=" + timeout);
    ASSERT_TRUE(db);
    EXPECT_EQ(QueryInt(*db, "SELECT 7"), 7);
    auto [rows, err] = db->Query("SELECT SLEEP(3)");
    const auto* e = err.As<ServerError>();
    ASSERT_NE(e, nullptr) << "the statement ran to its end: " << err.Text();
    EXPECT_TRUE(platform::sql::mariadb::ConnectionLost(e->Number)) << err.Text();
  }
}

}  // namespace
