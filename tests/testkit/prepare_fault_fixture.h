#pragma once

// Equipment for the end-to-end tests of prepare under faults: metrics with
// the series files a run should leave of them, a lock on the measures table
// that holds prepare's queries on the server, an account limited in its
// connections, and a fixture that starts prepare, watches it while it runs
// and checks what it left.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/testkit/process.h"
#include "tests/testkit/prepare_fixture.h"

namespace tests::testkit {

// A counter reset every 7000 measures, after a negative start; and values
// that go up and down within about ±15.
double CounterValue(int i);
double WavyWithinFifteen(int i);

// What the source tables hold, and what prepare should make of it; every
// metric has 2 fractional digits.
class Metrics {
 public:
  // Cumulative for an even id, else instant, with n measures.
  void Add(TestDatabase& db, std::int64_t id, int n);
  // As Add, with some thousand measures.
  void AddSmall(TestDatabase& db, std::int64_t id);
  // Instant, with n measures that the server makes itself, so that even a
  // million load in a moment.
  void AddBig(TestDatabase& db, std::int64_t id, int n);

  bool Has(std::int64_t id) const { return metrics_.count(id) != 0; }
  std::size_t Size() const { return metrics_.size(); }
  std::set<std::int64_t> Ids() const;
  // The files and lines of the metrics ids, written.
  Exports Of(const std::set<std::int64_t>& ids) const;

 private:
  struct Metric {
    bool cumulative = false;
    Series data;  // as the file should hold it
  };
  std::map<std::int64_t, Metric> metrics_;
};

// Prepare's ten workers; with the big metric 1 and small ones 2 to 20 they
// take 1 to 10 first.
inline constexpr std::int64_t WorkerCount = 10;
inline constexpr std::int64_t BigMetric = 1;
inline constexpr std::int64_t LastMetric = 20;
// The measures of the big metric: far more rows than the socket buffers
// hold, so that while prepare is held its query stays at work on the
// server, its first rows delivered.
inline constexpr int BigMeasureCount = 1'000'000;

// Small metrics first to last.
Metrics SmallOnes(TestDatabase& db, std::int64_t first, std::int64_t last);
// The big metric, then small ones to LastMetric.
Metrics BigFirst(TestDatabase& db);

// LOCK TABLES f64 WRITE in the test's own session: prepare's queries of
// measures wait for it on the server, each holding its connection.
class MeasuresLock {
 public:
  explicit MeasuresLock(TestDatabase& db) : db_(db) { Take(); }
  ~MeasuresLock() { Release(); }
  MeasuresLock(const MeasuresLock&) = delete;
  MeasuresLock& operator=(const MeasuresLock&) = delete;
  // Takes the lock again after Release; waits for the queries at work.
  void Take();
  void Release();

 private:
  TestDatabase& db_;
  bool held_ = false;
};

// A query over prepare's statements at work on the server, in db's database
// (the test's own session runs none), that selects what (a count, say) of
// those that also meet the condition also.
std::string Executing(const TestDatabase& db, std::string_view what, std::string_view also = {});
// The condition of a statement that waits for a MeasuresLock.
inline constexpr std::string_view WaitingForLock = " AND state LIKE 'Waiting for table%lock'";

// An account that may hold a number of connections at once, with SELECT on
// the test database and no password (there is nothing to keep secret);
// dropped when the object goes.
// A counter of the server's status (information_schema.GLOBAL_STATUS), such
// as ABORTED_CONNECTS: connections turned away, for an account's limit
// among other reasons.
std::int64_t ServerStatus(TestDatabase& db, std::string_view name);

class LimitedAccount {
 public:
  LimitedAccount(TestDatabase& db, int connections);
  ~LimitedAccount();
  LimitedAccount(const LimitedAccount&) = delete;
  LimitedAccount& operator=(const LimitedAccount&) = delete;
  // The connection setting of prepare as this account.
  std::string DSN() const;

 private:
  TestDatabase& db_;
  std::string user_;
};

// Connector/C ends its message about a refused connection with the system's
// error number of the attempt in parentheses, which is not the same on every
// machine; entries are compared with WithoutErrno, which puts N in its place
// (and in that of the number after "system error: ").
std::string RefusedText(int port);
// A connection that a server in its last moments accepted, and reset.
std::string ResetAtHandshakeText(int port);
// A connection that a server in its last moments accepted and never
// answered: it waits out the connect time-out.
std::string UnansweredAtHandshakeText(int port);
std::string WithoutErrno(std::string entry);

inline constexpr std::string_view LostText = "Lost connection to server during query";
inline constexpr std::string_view InterruptedText = "Query execution was interrupted";
// The entry of a metric whose rows stopped coming part way: the message alone.
std::string StreamEntry(std::int64_t id, std::string_view message);
// The metric of an entry "listMeasures(ID): ...", else -1.
std::int64_t FailedMetric(std::string_view entry);
// The lines of standard error that begin a log entry, so far.
std::size_t EntryCount(std::string_view err);

// Runs prepare as a child that the test watches while it runs.
class PrepareRunTest : public PrepareTest {
 protected:
  std::unique_ptr<platform::testkit::Child> Start(const std::string& dsn);
  std::unique_ptr<platform::testkit::Child> Start(const platform::testkit::Command& command);

  // Waits, polling, until done() holds; false when the child ends first or
  // the limit passes (reported here) or a check in done() failed.
  bool Await(platform::testkit::Child& child, std::string_view what,
             const std::function<bool()>& done,
             std::chrono::seconds limit = std::chrono::seconds(60));

  // The end of the run, and what it printed; a run that does not end
  // within a minute is killed and fails the test.
  platform::testkit::Outcome Finish(platform::testkit::Child& child);

  // Checks a run that went on after its faults: exit status 0, and each
  // metric either written (its line out, its file byte for byte) or failed
  // with exactly one entry, one of entriesFor(id) (compared WithoutErrno);
  // nothing else on either output. Gives the metrics that failed.
  std::set<std::int64_t> ExpectWrittenOrFailed(
      const platform::testkit::Outcome& o, const Metrics& m,
      const std::function<std::set<std::string>(std::int64_t)>& entriesFor) const;
  // The same with the one entry entryFor(id).
  std::set<std::int64_t> ExpectWrittenOrFailedWith(
      const platform::testkit::Outcome& o, const Metrics& m,
      const std::function<std::string(std::int64_t)>& entryFor) const;

  // Until exactly count of prepare's queries wait for a MeasuresLock.
  bool AllWaiting(platform::testkit::Child& child, TestDatabase& db,
                  std::int64_t count = WorkerCount);

  // Until the server no longer lists connection id.
  bool Gone(platform::testkit::Child& child, TestDatabase& db, std::int64_t id);
};

// Runs prepare against metrics whose queries wait for a MeasuresLock: its
// ten workers then take metrics 1 to 10 and each holds a connection, which
// puts a fault at a known point of each query.
class PrepareFaultTest : public PrepareRunTest {
 protected:
  // With every worker waiting for the lock on BigFirst's metrics: holds
  // prepare (SIGSTOP, until every thread has stopped, so that none takes
  // another metric meanwhile) and releases the lock, so that the server
  // sends all it can. The small metrics' queries end there, their rows in
  // prepare's socket buffers; the big metric's stays at work, with rows
  // waiting in prepare's socket (so that its first row has come). Gives its
  // connection, or -1.
  std::int64_t HoldWithBigInFlight(platform::testkit::Child& child, TestDatabase& db,
                                   MeasuresLock& lock);
};

}  // namespace tests::testkit
