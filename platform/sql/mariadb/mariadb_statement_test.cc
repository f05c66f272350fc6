// The MySQL driver against a real server (the shared one of the test run):
// what the driver and the pool do with the server's refusals and with
// prepared statements.
#include "platform/sql/mariadb/mariadb.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/reflect/any.h"
#include "platform/sql/sql.h"
#include "platform/sql/target.h"
#include "platform/sql/testkit/db.h"
#include "platform/sql/testkit/testkit.h"

namespace {

using platform::reflect::Any;
using platform::sql::DB;
using platform::sql::Target;
using platform::sql::mariadb::ServerError;
using platform::sql::testkit::OpenDB;
using platform::sql::testkit::QueryInt;
using platform::sql::testkit::TestDatabase;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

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

}  // namespace
