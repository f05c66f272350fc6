// End-to-end tests of prepare when it cannot have the connections it wants:
// a server at its limit of connections, an account limited in them, and a
// server that cannot be reached.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/net/testkit/loopback_socket.h"
#include "platform/testkit/process.h"
#include "tests/testkit/prepare_fault_fixture.h"
#include "tests/testkit/prepare_fixture.h"

namespace {

using platform::net::testkit::LoopbackSocket;
using platform::sql::testkit::PrivateServer;
using platform::testkit::Outcome;
using platform::testkit::ReadFile;
using tests::testkit::CreateSchema;
using tests::testkit::EntryCount;
using tests::testkit::Executing;
using tests::testkit::Exports;
using tests::testkit::LastMetric;
using tests::testkit::LimitedAccount;
using tests::testkit::LogEntries;
using tests::testkit::MeasuresLock;
using tests::testkit::Metrics;
using tests::testkit::PrepareFaultTest;
using tests::testkit::ServerStatus;
using tests::testkit::SmallOnes;
using tests::testkit::TestDatabase;
using tests::testkit::WaitingForLock;
using tests::testkit::WorkerCount;

// A server that takes max_connections = 10 clients, the least MariaDB
// allows, and one more for an account with SUPER rights such as root; the
// test holds all but `left` of them.
class PrepareConnectionLimitTest : public PrepareFaultTest {
 protected:
  void SetUp() override {
    PrepareFaultTest::SetUp();
    ASSERT_TRUE(db_.Ok());
    CreateSchema(db_);
    for (std::int64_t id = 1; id <= LastMetric; ++id) metrics_.AddSmall(db_, id);
  }

  void Leave(std::int64_t left) {
    constexpr std::int64_t allowed = 10 + 1;
    db_.Exec("SET GLOBAL max_connections = 10");
    while (!HasFailure() && Connected() < allowed - left) {
      held_.push_back(std::make_unique<TestDatabase>(srv_.Addr()));
    }
    ASSERT_EQ(Connected(), allowed - left);
  }

  std::int64_t Connected() {
    return db_.QueryInt(
        "SELECT COUNT(*) FROM information_schema.processlist WHERE command <> 'Daemon'");
  }

  // Connections the server has refused for max_connections so far.
  std::int64_t refusedCount() { return ServerStatus(db_, "CONNECTION_ERRORS_MAX_CONNECTIONS"); }

  PrivateServer srv_;
  TestDatabase db_{srv_.Addr()};
  Metrics metrics_;
  std::vector<std::unique_ptr<TestDatabase>> held_;
};

TEST_F(PrepareConnectionLimitTest, MetricsBeyondTheConnectionsWaitTheirTurn) {
  constexpr std::int64_t connectionsLeft = 2;
  ASSERT_NO_FATAL_FAILURE(Leave(connectionsLeft));
  const std::int64_t refusedBefore = refusedCount();
  MeasuresLock lock(db_);
  auto child = Start(db_.DSN());
  // The catalogue's connection serves one worker, one more is made; the
  // others are refused, and wait while those two wait for the lock.
  ASSERT_TRUE(Await(*child, "the other workers refused", [&] {
    return refusedCount() - refusedBefore >= WorkerCount - connectionsLeft;
  }));
  // The second connection's query may reach the lock after the refusals
  // were counted, on a slow (sanitized) build.
  ASSERT_TRUE(AllWaiting(*child, db_, connectionsLeft));
  EXPECT_EQ(EntryCount(ReadFile(root() / "stderr")), 0u);
  lock.Release();
  const Outcome o = Finish(*child);

  const std::set<std::int64_t> failed =
      ExpectWrittenOrFailedWith(o, metrics_, [](std::int64_t) { return std::string(); });
  EXPECT_TRUE(failed.empty());
}

TEST_F(PrepareConnectionLimitTest, NoConnectionForTheCatalogueIsFatal) {
  ASSERT_NO_FATAL_FAILURE(Leave(0));
  const Outcome o = Prepare(db_.DSN());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  const std::multiset<std::string> entries = LogEntries(o.err);
  ASSERT_EQ(entries.size(), 1u) << o.err;
  EXPECT_TRUE(entries.begin()->starts_with(
      "Too many connections\nQuery: \"SELECT m.metricID, mp.fracDigits"))
      << o.err;
  EXPECT_TRUE(entries.begin()->ends_with("\"\nParams: []")) << o.err;
  ExpectFiles(Exports());
}

// An account that may hold three connections for prepare's ten workers and
// many metrics: while the three wait for a lock the test holds, the other
// workers are turned away and wait their turn with no entry; then they take
// turns with the three, and every metric is written. The account has no
// password: there is nothing to keep secret.
TEST_F(PrepareFaultTest, AnAccountOfThreeConnectionsExportsEveryMetric) {
  constexpr int connections = 3;
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Metrics m = SmallOnes(db, 1, 80);
  LimitedAccount account(db, connections);
  ASSERT_FALSE(HasFailure());
  const std::int64_t refusedBefore = ServerStatus(db, "ABORTED_CONNECTS");
  MeasuresLock lock(db);
  auto child = Start(account.DSN());
  ASSERT_TRUE(AllWaiting(*child, db, connections));
  ASSERT_TRUE(Await(*child, "the other workers turned away", [&] {
    return ServerStatus(db, "ABORTED_CONNECTS") - refusedBefore >= WorkerCount - connections;
  }));
  EXPECT_EQ(EntryCount(ReadFile(root() / "stderr")), 0u);
  lock.Release();
  const Outcome o = Finish(*child);
  EXPECT_EQ(o.err, "");
  const std::set<std::int64_t> failed =
      ExpectWrittenOrFailedWith(o, m, [](std::int64_t) { return std::string(); });
  EXPECT_TRUE(failed.empty());
}

// The catalogue's query cannot reach a server: the fatal entry names the
// address and says why, and prepare ends.
struct Unreachable {
  const char* name;
  bool listens;       // the port accepts connections and never greets
  const char* cause;  // after the address
};

void PrintTo(const Unreachable& c, std::ostream* os) { *os << c.name; }

class PrepareUnreachableTest : public PrepareFaultTest,
                               public ::testing::WithParamInterface<Unreachable> {};

TEST_P(PrepareUnreachableTest, TheFatalEntryNamesTheAddress) {
  // Held for the test's whole run, so that nothing else takes the port.
  LoopbackSocket port;
  if (GetParam().listens) port.Listen();
  ASSERT_FALSE(HasFailure());
  const Outcome o = Prepare(fmt::format("root@tcp(127.0.0.1:{})/ledra?timeout=1s", port.Port()));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  const std::multiset<std::string> entries = LogEntries(o.err);
  ASSERT_EQ(entries.size(), 1u) << o.err;
  const std::string& entry = *entries.begin();
  const std::string where =
      fmt::format(" [tcp 127.0.0.1:{}: {}]\nQuery: \"SELECT m.metricID, mp.fracDigits", port.Port(),
                  GetParam().cause);
  EXPECT_NE(entry.find(where), std::string::npos) << entry;
  EXPECT_TRUE(entry.ends_with("\"\nParams: []")) << entry;
  ExpectFiles(Exports());
}

INSTANTIATE_TEST_SUITE_P(
    Prepare, PrepareUnreachableTest,
    ::testing::Values(Unreachable{"Refused", false, "connection refused"},
                      Unreachable{"NeverGreets", true, "no answer within the connect time-out of 1s"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
