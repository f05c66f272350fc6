// End-to-end tests of prepare as an account that may hold one connection
// (MAX_USER_CONNECTIONS 1) for its ten workers: the server killed while
// nine of them wait at the limit, and the one connection killed again and
// again. Each test has a server of its own.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "tests/testkit/prepare_fault_fixture.h"

namespace {

using platform::sql::testkit::PrivateServer;
using platform::testkit::Child;
using platform::testkit::Outcome;
using tests::testkit::CreateSchema;
using tests::testkit::Executing;
using tests::testkit::LimitedAccount;
using tests::testkit::MeasuresLock;
using tests::testkit::Metrics;
using tests::testkit::PrepareRunTest;
using tests::testkit::QueryEntry;
using tests::testkit::RefusedText;
using tests::testkit::ResetAtHandshakeText;
using tests::testkit::ServerStatus;
using tests::testkit::SmallOnes;
using tests::testkit::TestDatabase;
using tests::testkit::UnansweredAtHandshakeText;
using tests::testkit::WaitingForLock;
using tests::testkit::WorkerCount;

// Connections the server turned away so far (for the account's limit among
// other reasons).
std::int64_t refusedConnects(TestDatabase& db) { return ServerStatus(db, "ABORTED_CONNECTS"); }

// The server goes down while the one connection's query waits for a
// MeasuresLock and the nine other workers, refused by the server, wait for
// that connection in the pool. When it stays down, every metric fails
// with one entry, those in flight as those never handed out; when it is
// back before prepare goes on, every metric is written. Either way the run
// ends by itself.
struct ServerGone {
  const char* name;
  bool restartAtOnce;  // else after the run
};

void PrintTo(const ServerGone& c, std::ostream* os) { *os << c.name; }

class PrepareServerGoneAtTheLimitTest : public PrepareRunTest,
                                        public ::testing::WithParamInterface<ServerGone> {};

TEST_P(PrepareServerGoneAtTheLimitTest, EveryWaiterEnds) {
  const bool restart = GetParam().restartAtOnce;
  PrivateServer srv;
  TestDatabase db(srv.Addr());
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Metrics m = SmallOnes(db, 1, 2 * WorkerCount);
  LimitedAccount account(db, 1);
  MeasuresLock lock(db);
  ASSERT_FALSE(HasFailure());
  const std::int64_t refusedBefore = refusedConnects(db);

  auto child = Start(account.DSN());
  ASSERT_TRUE(Await(*child, "one query at the lock and the other workers refused", [&] {
    return db.QueryInt(Executing(db, "COUNT(*)", WaitingForLock)) == 1 &&
           refusedConnects(db) - refusedBefore >= WorkerCount - 1;
  }));
  // Held while the server restarts, so that no worker meets it down.
  if (restart) {
    ASSERT_TRUE(child->Stop());
  }
  srv.Kill();
  if (restart) {
    srv.Restart();
    child->Continue();
  }
  const Outcome o = Finish(*child);
  if (!restart) srv.Restart();  // for the cleaning up

  // A connect in the server's last moments may be taken, and then reset or
  // left unanswered: the kill's moment is not the test's to choose.
  const std::set<std::int64_t> failed = ExpectWrittenOrFailed(o, m, [&](std::int64_t id) {
    return std::set<std::string>{QueryEntry(id, RefusedText(srv.Port())),
                                 QueryEntry(id, ResetAtHandshakeText(srv.Port())),
                                 QueryEntry(id, UnansweredAtHandshakeText(srv.Port()))};
  });
  EXPECT_EQ(failed, restart ? std::set<std::int64_t>{} : m.Ids());
}

INSTANTIATE_TEST_SUITE_P(Prepare, PrepareServerGoneAtTheLimitTest,
                         ::testing::Values(ServerGone{"KilledForTheRun", false},
                                           ServerGone{"KilledAndRestarted", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The metric of the statement that connection id executes, from the
// server's general log, which shows the statement with its parameter.
std::string metricOfConnection(std::int64_t id) {
  return fmt::format(
      "SELECT CAST(SUBSTRING_INDEX(SUBSTRING_INDEX(argument, 'metricID=', -1), ' ', 1) AS SIGNED) "
      "FROM mysql.general_log WHERE thread_id = {} AND command_type = 'Execute' "
      "ORDER BY event_time DESC LIMIT 1",
      id);
}

// The one connection killed over and over, each time while its query waits
// for a MeasuresLock, before any row: the pool drops it and runs the query
// again on a new connection, which the server may refuse for a moment, until
// it has let the killed one go. The pool runs a query again only once, so
// no metric is killed twice: the query of a metric killed before goes
// through the lock instead.
TEST_F(PrepareRunTest, AConnectionKilledAgainAndAgainCostsNoMetric) {
  PrivateServer srv;
  TestDatabase db(srv.Addr());
  ASSERT_TRUE(db.Ok());
  db.ExecAll({"SET GLOBAL log_output = 'TABLE'", "SET GLOBAL general_log = 1"});
  // The session that holds the lock may read no other table.
  TestDatabase logReader(srv.Addr());
  CreateSchema(db);
  const Metrics m = SmallOnes(db, 1, 6 * WorkerCount);
  LimitedAccount account(db, 1);
  MeasuresLock lock(db);
  ASSERT_FALSE(HasFailure());

  auto child = Start(account.DSN());
  constexpr std::size_t kills = 20;
  std::set<std::int64_t> killed;
  while (killed.size() < kills) {
    ASSERT_TRUE(AllWaiting(*child, db, 1));
    const std::int64_t conn = db.QueryInt(Executing(db, "MIN(id)", WaitingForLock));
    const std::int64_t metric = logReader.QueryInt(metricOfConnection(conn));
    ASSERT_TRUE(m.Has(metric)) << "connection " << conn << " queries metric " << metric;
    if (!killed.insert(metric).second) {
      lock.Release();
      lock.Take();
      continue;
    }
    db.Exec(fmt::format("KILL CONNECTION {}", conn));
    ASSERT_TRUE(Gone(*child, db, conn));
  }
  lock.Release();
  const Outcome o = Finish(*child);

  EXPECT_EQ(o.err, "");
  const std::set<std::int64_t> failed =
      ExpectWrittenOrFailedWith(o, m, [](std::int64_t) { return std::string(); });
  EXPECT_TRUE(failed.empty());
}

}  // namespace
