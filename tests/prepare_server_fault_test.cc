// End-to-end tests of prepare when its server fails it: the server killed,
// stopped or restarted in the middle of an export, and connections killed
// from another session. A test that kills or changes the server has one of
// its own.
//
// Several tests lock the measures table from the test's own session before
// prepare starts: its ten workers then take metrics 1 to 10, the first in
// catalogue order, and wait for the lock on the server, each holding a
// connection. That puts the fault at a known point of each query.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "platform/testkit/process.h"
#include "tests/testkit/gated_output.h"
#include "tests/testkit/prepare_fault_fixture.h"
#include "tests/testkit/prepare_fixture.h"

namespace {

using platform::sql::testkit::PrivateServer;
using platform::testkit::Child;
using platform::testkit::Outcome;
using platform::testkit::ReadFile;
using tests::testkit::BigMetric;
using tests::testkit::BigFirst;
using tests::testkit::CreateSchema;
using tests::testkit::ExpectStdout;
using tests::testkit::Executing;
using tests::testkit::Exports;
using tests::testkit::FailedMetric;
using tests::testkit::GatedOutput;
using tests::testkit::InterruptedText;
using tests::testkit::LastMetric;
using tests::testkit::LogEntries;
using tests::testkit::LostText;
using tests::testkit::MeasuresLock;
using tests::testkit::Metrics;
using tests::testkit::PrepareFaultTest;
using tests::testkit::QueryEntry;
using tests::testkit::RefusedText;
using tests::testkit::StreamEntry;
using tests::testkit::TestDatabase;
using tests::testkit::WaitingForLock;
using tests::testkit::WorkerCount;
using tests::testkit::WrittenLines;
using namespace std::chrono_literals;

TEST_F(PrepareFaultTest, ServerKilledDuringExport) {
  PrivateServer srv;
  TestDatabase db(srv.Addr());
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  constexpr int metricCount = 40;
  constexpr std::size_t printedBeforeKill = 3;
  Metrics m;
  for (std::int64_t id = 1000; id < 1000 + metricCount; ++id) m.Add(db, id, 20000);
  ASSERT_FALSE(HasFailure());
  // Every line of a written metric is as long as the next, so that the bytes
  // printed tell how many.
  const Exports all = m.Of(m.Ids());
  std::set<std::size_t> lineSizes;
  for (const std::string& line : all.Lines()) lineSizes.insert(line.size() + 1);
  ASSERT_EQ(lineSizes.size(), 1u);
  const std::size_t room = fmt::format("found {} metrics\n", metricCount).size() +
                           printedBeforeKill * *lineSizes.begin();

  // Once the first few series are out, prepare's output is full, so that
  // the fault finds most of the export still to do: the metrics printed and
  // those the workers hold, at most, may be written; the rest must fail.
  GatedOutput gate(root() / "stdout.fifo", room);
  ASSERT_FALSE(HasFailure());
  platform::testkit::Command command = PrepareCommand(db.DSN());
  command.out = gate.Path();
  Child child(command);
  ASSERT_TRUE(Await(child, "three series written", [&] { return gate.Written() >= room; }))
      << gate.Written() << " bytes of " << room << " written";
  srv.Kill();
  ASSERT_FALSE(HasFailure());
  Outcome o;
  o.out = gate.Drain();
  o.status = child.Wait(60s);
  o.err = ReadFile(root() / "stderr");

  EXPECT_EQ(o.status, 0);
  const auto written = WrittenLines(o.out);
  std::set<std::int64_t> failed, writtenIds;
  for (const std::string& entry : LogEntries(o.err)) {
    std::int64_t id = FailedMetric(entry);
    if (!m.Has(id) || !failed.insert(id).second) {
      ADD_FAILURE() << "unexpected log entry: " << entry;
    }
  }
  for (const auto& [id, count] : written) {
    EXPECT_FALSE(failed.count(id)) << "metric " << id << " written and failed";
    ASSERT_TRUE(m.Has(id)) << "metric " << id << " written, not in the catalogue";
    writtenIds.insert(id);
  }
  EXPECT_EQ(written.size() + failed.size(), m.Size()) << o.out << o.err;
  EXPECT_GE(written.size(), printedBeforeKill);
  EXPECT_LE(written.size(), printedBeforeKill + WorkerCount)
      << "metrics handed out after the output was full";
  const Exports want = m.Of(writtenIds);
  ExpectStdout(o.out, m.Size(), want.Lines());
  ExpectFiles(want);
}

// The server goes down while prepare is held with the big metric's rows on
// their way; the small metrics in flight have all their rows already.
struct ServerFault {
  const char* name;
  bool kill;     // SIGKILL, else a clean shutdown
  bool restart;  // up again before prepare goes on
};

void PrintTo(const ServerFault& c, std::ostream* os) { *os << c.name; }

class PrepareServerFaultTest : public PrepareFaultTest,
                               public ::testing::WithParamInterface<ServerFault> {};

TEST_P(PrepareServerFaultTest, FailsOnlyWhatTheServerCannotGive) {
  PrivateServer srv;
  TestDatabase db(srv.Addr());
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Metrics m = BigFirst(db);
  MeasuresLock lock(db);
  ASSERT_FALSE(HasFailure());

  auto child = Start(db.DSN());
  ASSERT_GT(HoldWithBigInFlight(*child, db, lock), 0);
  if (GetParam().kill) {
    srv.Kill();
  } else {
    srv.Stop();
  }
  if (GetParam().restart) srv.Restart();
  ASSERT_FALSE(HasFailure());
  child->Continue();
  const Outcome o = Finish(*child);

  // The metrics after the first ten find the pool's connections dead: on a
  // restarted server each query runs again on a new connection, while a
  // server that is down refuses that one too.
  const std::set<std::int64_t> failed = ExpectWrittenOrFailedWith(o, m, [&](std::int64_t id) {
    return id == BigMetric ? StreamEntry(id, LostText) : QueryEntry(id, RefusedText(srv.Port()));
  });
  std::set<std::int64_t> want{BigMetric};
  for (std::int64_t id = WorkerCount + 1; id <= LastMetric && !GetParam().restart; ++id) {
    want.insert(id);
  }
  EXPECT_EQ(failed, want);
}

INSTANTIATE_TEST_SUITE_P(Prepare, PrepareServerFaultTest,
                         ::testing::Values(ServerFault{"KilledAndRestarted", true, true},
                                           ServerFault{"StoppedAndRestarted", false, true},
                                           ServerFault{"KilledForGood", true, false},
                                           ServerFault{"StoppedForGood", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One of prepare's connections killed from the test's own session.
struct KillCase {
  const char* name;
  const char* statement;  // {} is the connection's id
  // The big metric's rows on their way (prepare held), else while the ten
  // queries wait for the lock, the one killed among them unknown.
  bool midStream;
  // The killed metric's entry; none when the pool hides the kill.
  std::string (*entry)(std::int64_t id);
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class PrepareKillTest : public PrepareFaultTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(PrepareKillTest, FailsTheKilledMetricAlone) {
  const KillCase& c = GetParam();
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Metrics m = BigFirst(db);
  MeasuresLock lock(db);
  ASSERT_FALSE(HasFailure());

  auto child = Start(db.DSN());
  std::int64_t victim = -1;
  if (c.midStream) {
    victim = HoldWithBigInFlight(*child, db, lock);
    ASSERT_GT(victim, 0);
  } else {
    ASSERT_TRUE(AllWaiting(*child, db));
    victim = db.QueryInt(Executing(db, "MIN(id)", WaitingForLock));
  }
  const bool connection = std::string_view(c.statement).starts_with("KILL CONNECTION");
  db.Exec(fmt::format(fmt::runtime(c.statement), victim));
  if (connection) {
    ASSERT_TRUE(Gone(*child, db, victim));
  }
  if (c.midStream) {
    child->Continue();
  } else {
    // Ten waiting again: the killed query's metric or the next one, on
    // the same connection or on a new one.
    ASSERT_TRUE(AllWaiting(*child, db));
    lock.Release();
  }
  const Outcome o = Finish(*child);

  const std::set<std::int64_t> failed = ExpectWrittenOrFailedWith(
      o, m, [&](std::int64_t id) { return c.entry ? c.entry(id) : std::string(); });
  if (!c.entry) {
    EXPECT_TRUE(failed.empty());
  } else if (c.midStream) {
    EXPECT_EQ(failed, std::set<std::int64_t>{BigMetric});
  } else {
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_LE(*failed.begin(), WorkerCount) << "not a metric that was waiting";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Prepare, PrepareKillTest,
    ::testing::Values(
        // A query interrupted before its first row is not run again.
        KillCase{"QueryWhileWaiting", "KILL QUERY {}", false,
                 [](std::int64_t id) { return QueryEntry(id, InterruptedText); }},
        // A connection lost before the first row is replaced unseen.
        KillCase{"ConnectionWhileWaiting", "KILL CONNECTION {}", false, nullptr},
        KillCase{"QueryMidStream", "KILL QUERY {}", true,
                 [](std::int64_t id) { return StreamEntry(id, InterruptedText); }},
        KillCase{"ConnectionMidStream", "KILL CONNECTION {}", true,
                 [](std::int64_t id) { return StreamEntry(id, LostText); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
