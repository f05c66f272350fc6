// The pool and the MySQL driver when the server or its connections fail
// under them. Each test has a server of its own, since it kills, stops or
// cuts what other tests would be using.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/sql/mariadb/mariadb.h"
#include "platform/sql/sql.h"
#include "platform/sql/target.h"
#include "platform/sql/testkit/db.h"
#include "platform/sql/testkit/testkit.h"

namespace {

using platform::Error;
using platform::reflect::Any;
using platform::sql::DB;
using platform::sql::Rows;
using platform::sql::Target;
using platform::sql::mariadb::ServerError;
using platform::sql::testkit::OpenDB;
using platform::sql::testkit::PrivateServer;
using platform::sql::testkit::QueryInt;
using platform::sql::testkit::TestDatabase;
using namespace std::chrono_literals;

// Whether err says that the connection is gone, in the driver's terms.
::testing::AssertionResult IsConnectionLoss(const Error& err) {
  if (!err) return ::testing::AssertionFailure() << "no error";
  const auto* e = err.As<ServerError>();
  if (e == nullptr) return ::testing::AssertionFailure() << "not a server error: " << err.Text();
  if (!platform::sql::mariadb::ConnectionLost(e->Number)) {
    return ::testing::AssertionFailure() << "error " << e->Number << ": " << err.Text();
  }
  return ::testing::AssertionSuccess() << "error " << e->Number << ": " << err.Text();
}

// Holds n connections of db at once, so that n go back idle together.
void useConnectionsAtOnce(DB& db, std::size_t n, std::string_view sql) {
  std::vector<Rows> held;
  for (std::size_t i = 0; i < n; ++i) {
    auto [rows, err] = db.Query(sql, {{Any(static_cast<std::int64_t>(i))}});
    ASSERT_FALSE(err) << "connection " << i << ": " << err.Text();
    held.push_back(std::move(rows));
  }
}

// Each test has a server of its own, which it may kill, a database in it,
// and a pool on that database.
class MariadbFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(HasFatalFailure()) << "the server did not start";
    tdb = std::make_unique<TestDatabase>(server.Addr());
    ASSERT_TRUE(tdb->Ok());
    db = OpenDB(tdb->DSN());
    ASSERT_TRUE(db);
  }

  PrivateServer server;
  std::unique_ptr<TestDatabase> tdb;
  std::shared_ptr<DB> db;
};

// Over the socket the server sees a local client, not one from 127.0.0.1.
TEST_F(MariadbFaultTest, ConnectsThroughTheServersSocket) {
  auto local = OpenDB(fmt::format("root@unix({})/{}", server.SocketPath(), tdb->Name()));
  ASSERT_TRUE(local);
  EXPECT_EQ(QueryInt(*local,
                     "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                     "WHERE ID = CONNECTION_ID() AND HOST = 'localhost' AND DB = ?",
                     {{Any(tdb->Name())}}),
            1);
  EXPECT_EQ(local->GetStats().dialed, 1u);
}

TEST_F(MariadbFaultTest, IdleConnectionsOfAKilledServerAreReplacedUnseen) {
  ASSERT_NO_FATAL_FAILURE(useConnectionsAtOnce(*db, 3, "SELECT ?"));
  DB::Stats stats = db->GetStats();
  ASSERT_EQ(stats.idle, 3u);
  ASSERT_EQ(stats.dialed, 3u);

  server.Kill();
  server.Restart();
  ASSERT_FALSE(HasFatalFailure());

  // The first query after the restart meets a dead connection; the caller
  // must not notice. Its text is new to the connection: it fails preparing.
  EXPECT_EQ(QueryInt(*db, "SELECT ? + 1", {{Any(41)}}), 42);
  stats = db->GetStats();
  EXPECT_EQ(stats.retried, 1u);
  EXPECT_EQ(stats.dialed, 4u);

  // Three at once again: the new connection and the two dead ones left,
  // whose statement is prepared already, so they fail running it.
  ASSERT_NO_FATAL_FAILURE(useConnectionsAtOnce(*db, 3, "SELECT ?"));
  stats = db->GetStats();
  EXPECT_EQ(stats.retried, 3u);
  EXPECT_EQ(stats.dialed, 6u);
  EXPECT_EQ(stats.open, 3u);
  EXPECT_EQ(stats.idle, 3u);
  EXPECT_EQ(QueryInt(*db, "SELECT COUNT(*) FROM seq_1_to_10"), 10);
}

// Far more rows than the socket buffers hold, so that most are still on the
// server when it dies.
constexpr std::int64_t total = 5'000'000;
constexpr std::size_t beforeKill = 1000;

// What the reading thread saw; the test reads it once the thread is done.
struct Reading {
  std::promise<void> started;  // rows arrived and the reader waits for the kill
  std::promise<void> killed;
  std::promise<void> done;
  Error queryErr;
  std::vector<std::int64_t> seen;
  bool scanned = true;
  Error err;
};

TEST_F(MariadbFaultTest, AQueryInFlightFailsWhenTheServerIsKilled) {
  // The reader shares nothing with the test's stack, so that it can be left
  // running if it hangs and the test still ends.
  auto r = std::make_shared<Reading>();
  std::future<void> started = r->started.get_future();
  std::future<void> done = r->done.get_future();
  std::thread reader([db = db, r, killed = r->killed.get_future()] {
    bool waited = false;
    auto [rows, err] = db->Query(fmt::format("SELECT seq FROM seq_1_to_{}", total));
    r->queryErr = err;
    while (!err && rows.Next()) {
      std::int64_t seq = 0;
      const Target target = Target::Of(seq);
      if (rows.Scan({&target, 1})) r->scanned = false;
      r->seen.push_back(seq);
      if (r->seen.size() == beforeKill) {
        r->started.set_value();
        waited = true;
        killed.wait();
      }
    }
    r->err = rows.Err();
    if (!waited) r->started.set_value();
    r->done.set_value();
  });
  if (started.wait_for(30s) != std::future_status::ready) {
    reader.detach();
    FAIL() << "no rows within 30 s";
  }
  server.Kill();
  r->killed.set_value();
  if (done.wait_for(30s) != std::future_status::ready) {
    reader.detach();
    FAIL() << "the reader still waits 30 s after the server was killed";
  }
  reader.join();
  ASSERT_FALSE(r->queryErr) << r->queryErr.Text();

  // The rows read before the kill, and those that were on their way, are
  // all there, in order; the rest never came.
  EXPECT_TRUE(r->scanned);
  ASSERT_GE(r->seen.size(), beforeKill);
  EXPECT_LT(r->seen.size(), static_cast<std::size_t>(total));
  for (std::size_t i = 0; i < r->seen.size(); ++i) {
    ASSERT_EQ(r->seen[i], static_cast<std::int64_t>(i + 1)) << "row " << i;
  }
  EXPECT_TRUE(IsConnectionLoss(r->err));
  // Rows had reached the caller: running the query again would repeat them.
  const DB::Stats stats = db->GetStats();
  EXPECT_EQ(stats.retried, 0u);
  EXPECT_EQ(stats.dialed, 1u);
  EXPECT_EQ(stats.open, 0u);
}

TEST_F(MariadbFaultTest, AnIdleConnectionKilledByTheServerIsReplaced) {
  constexpr std::string_view id = "SELECT CONNECTION_ID()";
  const std::int64_t before = QueryInt(*db, id);
  ASSERT_EQ(db->GetStats().idle, 1u);

  tdb->KillOtherConnections();
  ASSERT_FALSE(HasFatalFailure());

  // The statement is prepared on the killed connection: it fails running.
  const std::int64_t after = QueryInt(*db, id);
  EXPECT_GT(after, 0);
  EXPECT_NE(after, before);
  const DB::Stats stats = db->GetStats();
  EXPECT_EQ(stats.retried, 1u);
  EXPECT_EQ(stats.dialed, 2u);
  EXPECT_EQ(stats.open, 1u);
}

TEST_F(MariadbFaultTest, AStoppedServerFailsQueries) {
  EXPECT_EQ(QueryInt(*db, "SELECT 1"), 1);

  server.Stop();
  ASSERT_FALSE(HasFatalFailure());

  // The first finds the idle connection closed and a new one refused; the
  // second has no idle connection left and is refused at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(fmt::format("query {}", attempt));
    auto [rows, err] = db->Query("SELECT 1");
    EXPECT_TRUE(IsConnectionLoss(err));
    const DB::Stats stats = db->GetStats();
    EXPECT_EQ(stats.retried, 1u);
    EXPECT_EQ(stats.dialed, 1u);
    EXPECT_EQ(stats.open, 0u);
  }
}

}  // namespace
