// End-to-end tests of prepare under faults: the server killed, stopped or
// restarted in the middle of an export, connections killed from another
// session, a server that refuses new connections, and series files that
// cannot be written. A test that kills or changes the server has one of its
// own.
//
// Several tests lock the measures table from the test's own session before
// prepare starts: its ten workers then take metrics 1 to 10, the first in
// catalogue order, and wait for the lock on the server, each holding a
// connection. That puts the fault at a known point of each query.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/log/log.h"
#include "platform/net/testkit/loopback_socket.h"
#include "tests/testkit/prepare_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::log::HasStamp;
using platform::net::testkit::LoopbackSocket;
using platform::sql::testkit::PrivateServer;
using platform::testkit::Child;
using platform::testkit::OnTmpfs;
using platform::testkit::Outcome;
using platform::testkit::ReadFile;
using platform::testkit::RunChild;
using platform::testkit::Unprivileged;
using platform::testkit::WriteFile;
using tests::testkit::AddEntry;
using tests::testkit::AddMetric;
using tests::testkit::CreateSchema;
using tests::testkit::ExpectStdout;
using tests::testkit::Exports;
using tests::testkit::Generated;
using tests::testkit::LogEntries;
using tests::testkit::Monotonic;
using tests::testkit::PrepareTest;
using tests::testkit::QueryEntry;
using tests::testkit::Series;
using tests::testkit::SeriesBytes;
using tests::testkit::TestDatabase;
using tests::testkit::WrittenLines;
using namespace std::chrono_literals;

// A counter reset every 7000 measures, after a negative start; and values
// that go up and down within about ±15.
double counterValue(int i) { return i < 2 ? -1.0 : (i % 7000) * 0.75; }
double wavyWithinFifteen(int i) { return (i % 13 - 6) * 2.5 + i * 0.001; }

// The number of lines of text that stand alone (end in a line feed).
std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The metric of an entry "listMeasures(ID): ...", else -1.
std::int64_t failedMetric(std::string_view entry) {
  constexpr std::string_view head = "listMeasures(";
  std::int64_t id = -1;
  if (!entry.starts_with(head)) return -1;
  auto [end, ec] = std::from_chars(entry.data() + head.size(), entry.data() + entry.size(), id);
  if (ec != std::errc() || !std::string_view(end, entry.data() + entry.size()).starts_with("): ")) {
    return -1;
  }
  return id;
}

// The entry of a metric whose rows stopped coming part way: the message alone.
std::string streamEntry(std::int64_t id, std::string_view message) {
  return fmt::format("listMeasures({}): {}", id, message);
}

// Connector/C ends its message about a refused connection with the system's
// error number of the attempt in parentheses, which is not the same on every
// machine (115, EINPROGRESS, here); entries are compared without it. The
// driver adds the address and the reason.
constexpr std::string_view refusedHead = "Can't connect to server on '127.0.0.1' (";
std::string refusedText(int port) {
  return fmt::format("{}N) [tcp 127.0.0.1:{}: connection refused]", refusedHead, port);
}

std::string withoutErrno(std::string entry) {
  auto at = entry.find(refusedHead);
  if (at == std::string::npos) return entry;
  at += refusedHead.size();
  auto end = entry.find(')', at);
  if (end == std::string::npos || end == at ||
      !std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(at),
                   entry.begin() + static_cast<std::ptrdiff_t>(end),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return entry;
  }
  return entry.replace(at, end - at, "N");
}

const std::string lostText = "Lost connection to server during query";
const std::string interruptedText = "Query execution was interrupted";

// The lines of standard error that begin a log entry, so far.
std::size_t entryCount(std::string_view err) {
  std::size_t n = 0;
  while (!err.empty()) {
    if (HasStamp(err)) ++n;
    auto end = err.find('\n');
    if (end == std::string_view::npos) break;
    err.remove_prefix(end + 1);
  }
  return n;
}

// What the source tables hold, and what prepare should make of it; every
// metric has 2 fractional digits.
class Metrics {
 public:
  // Cumulative for an even id, else instant, with n measures.
  void Add(TestDatabase& db, std::int64_t id, int n) {
    const bool cumulative = id % 2 == 0;
    const Series s = Generated(n, cumulative ? counterValue : wavyWithinFifteen, 1700000000 + id);
    AddMetric(db, id, {2, cumulative ? 3 : 8}, s);
    metrics_[id] = {cumulative, cumulative ? Monotonic(s) : s};
  }
  // As Add, with some thousand measures.
  void AddSmall(TestDatabase& db, std::int64_t id) {
    Add(db, id, 1500 + 10 * static_cast<int>(id % 50));
  }
  // Instant, with a million measures that the server makes itself: far more
  // rows than the socket buffers hold, so that while prepare is held its
  // query stays at work on the server, its first rows delivered.
  void AddBig(TestDatabase& db, std::int64_t id) {
    constexpr int measureCount = 1'000'000;
    AddEntry(db, id, {2, 8});
    db.Exec(
        fmt::format("INSERT INTO f64 SELECT {}, 1700000000 + 60 * seq, seq * 0.25 "
                    "FROM seq_0_to_{}",
                    id, measureCount - 1));
    metrics_[id] = {false, Generated(measureCount, [](int i) { return i * 0.25; })};
  }

  bool Has(std::int64_t id) const { return metrics_.count(id) != 0; }
  std::size_t Size() const { return metrics_.size(); }
  std::set<std::int64_t> Ids() const {
    std::set<std::int64_t> ids;
    for (const auto& [id, m] : metrics_) ids.insert(id);
    return ids;
  }
  Exports Of(const std::set<std::int64_t>& ids) const {
    Exports e;
    for (std::int64_t id : ids) e.Add(id, 2, metrics_.at(id).cumulative, metrics_.at(id).data);
    return e;
  }

 private:
  struct Metric {
    bool cumulative = false;
    Series data;  // as the file should hold it
  };
  std::map<std::int64_t, Metric> metrics_;
};

// The big metric 1 and small ones 2 to 20: the workers take 1 to 10 first.
constexpr std::int64_t bigMetric = 1;
constexpr std::int64_t lastMetric = 20;
constexpr std::int64_t workerCount = 10;

// Small metrics first to last.
Metrics smallOnes(TestDatabase& db, std::int64_t first, std::int64_t last) {
  Metrics m;
  for (std::int64_t id = first; id <= last; ++id) m.AddSmall(db, id);
  return m;
}

Metrics bigFirst(TestDatabase& db) {
  Metrics m;
  m.AddBig(db, bigMetric);
  for (std::int64_t id = bigMetric + 1; id <= lastMetric; ++id) m.AddSmall(db, id);
  return m;
}

// LOCK TABLES f64 WRITE in the test's own session: prepare's queries of
// measures wait for it on the server, each holding its connection.
class MeasuresLock {
 public:
  explicit MeasuresLock(TestDatabase& db) : db_(db) { db_.Exec("LOCK TABLES f64 WRITE"); }
  ~MeasuresLock() { Release(); }
  MeasuresLock(const MeasuresLock&) = delete;
  MeasuresLock& operator=(const MeasuresLock&) = delete;
  void Release() {
    if (std::exchange(held_, false)) db_.Exec("UNLOCK TABLES");
  }

 private:
  TestDatabase& db_;
  bool held_ = true;
};

// Prepare's statements at work on the server, in db's database (the test's
// own session runs none), that also meet the condition `also`.
std::string executing(const TestDatabase& db, std::string_view what, std::string_view also) {
  return fmt::format(
      "SELECT {} FROM information_schema.processlist WHERE db = '{}' AND command = 'Execute'{}",
      what, db.Name(), also);
}
constexpr std::string_view any = "";
constexpr std::string_view waitingForLock = " AND state LIKE 'Waiting for table%lock'";

// The bytes received and not read yet in the socket of this machine's TCP
// connection from 127.0.0.1:port; -1 when there is none.
std::int64_t unreadBytes(std::int64_t port) {
  // Lines "slot local remote state tx_queue:rx_queue ...", the addresses
  // as the hexadecimal digits of the address's 32 bits in memory, and port.
  const std::string local = fmt::format("{:08X}:{:04X}", htonl(INADDR_LOOPBACK), port);
  std::istringstream lines(ReadFile("/proc/net/tcp"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    auto colon = queues.find(':');
    if (from != local || colon == std::string::npos) continue;
    std::int64_t unread = -1;
    std::from_chars(queues.data() + colon + 1, queues.data() + queues.size(), unread, 16);
    return unread;
  }
  return -1;
}

// Far more than the head of a result (its column descriptions): rows.
constexpr std::int64_t someRows = 16 * 1024;

class PrepareFaultTest : public PrepareTest {
 protected:
  std::unique_ptr<Child> Start(const std::string& dsn) {
    auto child = std::make_unique<Child>(PrepareCommand(dsn));
    EXPECT_TRUE(child->Started());
    return child;
  }

  // Waits, polling, until done() holds; false when the child ends first or
  // the limit passes (reported here) or a check in done() failed.
  bool Await(Child& child, std::string_view what, const std::function<bool()>& done,
             std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (HasFailure()) return false;
      if (child.Ended()) {
        ADD_FAILURE() << "prepare ended before " << what << ":\n"
                      << ReadFile(root() / "stdout") << ReadFile(root() / "stderr");
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no " << what << " after " << limit.count() << " s";
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Until every worker waits for the lock with its metric, 1 to 10.
  bool AllWaiting(Child& child, TestDatabase& db) {
    return Await(child, "ten queries waiting for the lock",
                 [&] { return db.QueryInt(executing(db, "COUNT(*)", waitingForLock)) == workerCount; });
  }

  // With every worker waiting for the lock: holds prepare (SIGSTOP) and
  // releases the lock, so that the server sends all it can. The small
  // metrics' queries end there, their rows in prepare's socket buffers; the
  // big metric's stays at work, with rows waiting in prepare's socket (so
  // that its first row has come). Gives its connection, or -1.
  std::int64_t HoldWithBigInFlight(Child& child, TestDatabase& db, MeasuresLock& lock) {
    if (!AllWaiting(child, db)) return -1;
    child.Signal(SIGSTOP);
    lock.Release();
    if (!Await(child, "query of the big metric alone at work", [&] {
          return db.QueryInt(executing(db, "COUNT(*)", any)) == 1 &&
                 db.QueryInt(executing(db, "COUNT(*)", waitingForLock)) == 0;
        })) {
      return -1;
    }
    const std::int64_t port =
        db.QueryInt(executing(db, "MIN(SUBSTRING_INDEX(host, ':', -1))", any));
    if (!Await(child, "rows of the big metric in prepare's socket",
               [&] { return unreadBytes(port) >= someRows; })) {
      return -1;
    }
    return db.QueryInt(executing(db, "MIN(id)", any));
  }

  // Until the server no longer lists connection id.
  bool Gone(Child& child, TestDatabase& db, std::int64_t id) {
    return Await(child, fmt::format("end of connection {}", id), [&] {
      return db.QueryInt(fmt::format(
                 "SELECT COUNT(*) FROM information_schema.processlist WHERE id = {}", id)) == 0;
    });
  }

  Outcome Finish(Child& child) {
    Outcome o;
    o.status = child.Wait(60s);
    o.out = ReadFile(root() / "stdout");
    o.err = ReadFile(root() / "stderr");
    return o;
  }

  // Checks a run that went on after its faults: exit status 0, and each
  // metric either written (its line out, its file byte for byte) or failed
  // with exactly the one entry entryFor(id); nothing else on either output.
  // Gives the metrics that failed.
  std::set<std::int64_t> ExpectWrittenOrFailed(
      const Outcome& o, const Metrics& m,
      const std::function<std::string(std::int64_t)>& entryFor) const {
    EXPECT_EQ(o.status, 0);
    std::map<std::string, std::int64_t> metricOf;
    for (std::int64_t id : m.Ids()) metricOf[entryFor(id)] = id;
    std::set<std::int64_t> failed, written;
    for (const std::string& entry : LogEntries(o.err)) {
      auto it = metricOf.find(withoutErrno(entry));
      if (it == metricOf.end() || !failed.insert(it->second).second) {
        ADD_FAILURE() << "unexpected log entry: " << entry;
      }
    }
    for (std::int64_t id : m.Ids()) {
      if (!failed.count(id)) written.insert(id);
    }
    const Exports want = m.Of(written);
    ExpectStdout(o.out, m.Size(), want.Lines());
    ExpectFiles(want);
    return failed;
  }
};

TEST_F(PrepareFaultTest, ServerKilledDuringExport) {
  PrivateServer srv;
  TestDatabase db(srv.Addr());
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  constexpr int metricCount = 40;
  Metrics m;
  for (std::int64_t id = 1000; id < 1000 + metricCount; ++id) m.Add(db, id, 20000);
  ASSERT_FALSE(HasFailure());

  auto child = Start(db.DSN());
  // Once the first few series are out, prepare is held while the server is
  // killed, so that the fault finds most of the export still to do.
  ASSERT_TRUE(Await(*child, "three series written",
                    [&] { return lineCount(ReadFile(root() / "stdout")) >= 4; }));
  child->Signal(SIGSTOP);
  srv.Kill();
  child->Signal(SIGCONT);
  const Outcome o = Finish(*child);

  EXPECT_EQ(o.status, 0);
  const auto written = WrittenLines(o.out);
  std::set<std::int64_t> failed, writtenIds;
  for (const std::string& entry : LogEntries(o.err)) {
    std::int64_t id = failedMetric(entry);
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
  EXPECT_GE(written.size(), 3u);
  EXPECT_GE(failed.size(), 1u) << "the fault cut no query short";
  const Exports want = m.Of(writtenIds);
  ExpectStdout(o.out, m.Size(), want.Lines());
  ExpectFiles(want);
}

// What a run finds in cumulative/ on a tmpfs that an earlier file of metric
// 61 has filled but for two pages: too little for either new series, which
// fail part way, while the earlier file stays as it was.
TEST_F(PrepareFaultTest, SeriesFileOnFullDevice) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Series counter = Generated(3000, counterValue), wavy = Generated(1000, wavyWithinFifteen);
  AddMetric(db, 61, {2, 1}, counter);
  AddMetric(db, 62, {2, 5}, counter);
  AddMetric(db, 63, {0, 8}, wavy);
  const fs::path seed = root() / "seed";
  fs::create_directory(seed);
  const std::string earlier = SeriesBytes(Generated(2000, counterValue));
  WriteFile(seed / "61.2", earlier);
  fs::permissions(seed / "61.2", fs::perms(0640));
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = (earlier.size() + page - 1) / page * page + 2 * page;
  ASSERT_LT(size, counter.size() * 12) << "room for a whole series";
  Exports want;
  want.Add(63, 0, false, wavy);

  const Outcome o = RunChild(OnTmpfs(PrepareCommand(db.DSN()), "cumulative", size, seed));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(LogEntries(o.err),
            (std::multiset<std::string>{"write cumulative/61.2: no space left on device",
                                        "write cumulative/62.2: no space left on device"}));
  ExpectStdout(o.out, 3, want.Lines());
  auto cumulative = Files("cumulative");
  EXPECT_TRUE(cumulative["61.2"] == earlier)
      << "the earlier file changed: " << cumulative["61.2"].size() << " bytes";
  cumulative.erase("61.2");
  for (const auto& [name, bytes] : cumulative) ADD_FAILURE() << "cumulative/" << name << " left";
  EXPECT_EQ(fs::status(work() / "cumulative" / "61.2").permissions(), fs::perms(0640));
  fs::remove(work() / "cumulative" / "61.2");
  ExpectFiles(want);
}

// Tells when a file in a folder is first written to, through inotify.
class FirstWrite {
 public:
  explicit FirstWrite(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << platform::SystemErrorText(errno);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY), 0)
        << platform::SystemErrorText(errno);
  }
  ~FirstWrite() { ::close(fd_); }
  FirstWrite(const FirstWrite&) = delete;
  FirstWrite& operator=(const FirstWrite&) = delete;

  // Blocks until the first write since the watch began, at most limit;
  // false when the child ends first or the limit passes (reported here).
  bool Await(Child& child, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 100) <= 0) {
      if (child.Ended()) {
        ADD_FAILURE() << "prepare ended before it wrote into the folder";
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "nothing written into the folder after " << limit.count() << " s";
        return false;
      }
    }
    return true;
  }

 private:
  int fd_;
};

// A run killed while it writes a long series leaves the earlier file of
// that series as it was; a later run replaces it and leaves alone what the
// killed one left, and the folder's other files.
TEST_F(PrepareFaultTest, TerminatedDuringALongSeries) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  Metrics m;
  m.AddBig(db, bigMetric);  // instant/1.2, alone in instant/
  for (std::int64_t id : {2, 4, 6}) m.AddSmall(db, id);
  ASSERT_FALSE(HasFailure());
  const fs::path series = work() / "instant" / "1.2";
  const std::string earlier = SeriesBytes(Generated(2400, wavyWithinFifteen));
  WriteFile(series, earlier);
  fs::permissions(series, fs::perms(0640));
  WriteFile(work() / "instant" / "notes", "not a series");
  const std::string whole = SeriesBytes(Generated(1'000'000, [](int i) { return i * 0.25; }));

  FirstWrite firstWrite(work() / "instant");
  {
    auto child = Start(db.DSN());
    ASSERT_TRUE(firstWrite.Await(*child));
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(60s), -1);
    EXPECT_EQ(child->TermSignal(), SIGTERM) << "prepare ended before the signal";
  }
  const std::string got = ReadFile(series);
  EXPECT_TRUE(got == earlier || got == whole)
      << "instant/1.2 torn: " << got.size() << " bytes of " << whole.size();
  EXPECT_EQ(fs::status(series).permissions(), fs::perms(0640));
  std::map<std::string, std::string> left = Files("instant");
  left.erase("1.2");
  EXPECT_EQ(left["notes"], "not a series");
  for (const auto& [name, bytes] : left) {
    EXPECT_TRUE(name == "notes" || name.starts_with(".")) << name << " looks like a series file";
  }

  const Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  std::map<std::string, std::string> after = Files("instant");
  EXPECT_TRUE(after["1.2"] == whole) << after["1.2"].size() << " bytes of " << whole.size();
  EXPECT_EQ(fs::status(series).permissions(), fs::perms(0640));
  for (const auto& [name, bytes] : left) {
    EXPECT_TRUE(after[name] == bytes) << name << " changed by the second run";
    fs::remove(work() / "instant" / name);
  }
  ExpectStdout(o.out, m.Size(), m.Of(m.Ids()).Lines());
  ExpectFiles(m.Of(m.Ids()));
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
  const Metrics m = bigFirst(db);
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
  child->Signal(SIGCONT);
  const Outcome o = Finish(*child);

  // The metrics after the first ten find the pool's connections dead: on a
  // restarted server each query runs again on a new connection, while a
  // server that is down refuses that one too.
  const std::set<std::int64_t> failed = ExpectWrittenOrFailed(o, m, [&](std::int64_t id) {
    return id == bigMetric ? streamEntry(id, lostText) : QueryEntry(id, refusedText(srv.Port()));
  });
  std::set<std::int64_t> want{bigMetric};
  for (std::int64_t id = workerCount + 1; id <= lastMetric && !GetParam().restart; ++id) {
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
  const Metrics m = bigFirst(db);
  MeasuresLock lock(db);
  ASSERT_FALSE(HasFailure());

  auto child = Start(db.DSN());
  std::int64_t victim = -1;
  if (c.midStream) {
    victim = HoldWithBigInFlight(*child, db, lock);
    ASSERT_GT(victim, 0);
  } else {
    ASSERT_TRUE(AllWaiting(*child, db));
    victim = db.QueryInt(executing(db, "MIN(id)", waitingForLock));
  }
  const bool connection = std::string_view(c.statement).starts_with("KILL CONNECTION");
  db.Exec(fmt::format(fmt::runtime(c.statement), victim));
  if (connection) {
    ASSERT_TRUE(Gone(*child, db, victim));
  }
  if (c.midStream) {
    child->Signal(SIGCONT);
  } else {
    // Ten waiting again: the killed query's metric or the next one, on
    // the same connection or on a new one.
    ASSERT_TRUE(Await(*child, "ten queries waiting again", [&] {
      return db.QueryInt(executing(db, "COUNT(*)", waitingForLock)) == workerCount;
    }));
    lock.Release();
  }
  const Outcome o = Finish(*child);

  const std::set<std::int64_t> failed = ExpectWrittenOrFailed(
      o, m, [&](std::int64_t id) { return c.entry ? c.entry(id) : std::string(); });
  if (!c.entry) {
    EXPECT_TRUE(failed.empty());
  } else if (c.midStream) {
    EXPECT_EQ(failed, std::set<std::int64_t>{bigMetric});
  } else {
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_LE(*failed.begin(), workerCount) << "not a metric that was waiting";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Prepare, PrepareKillTest,
    ::testing::Values(
        // A query interrupted before its first row is not run again.
        KillCase{"QueryWhileWaiting", "KILL QUERY {}", false,
                 [](std::int64_t id) { return QueryEntry(id, interruptedText); }},
        // A connection lost before the first row is replaced unseen.
        KillCase{"ConnectionWhileWaiting", "KILL CONNECTION {}", false, nullptr},
        KillCase{"QueryMidStream", "KILL QUERY {}", true,
                 [](std::int64_t id) { return streamEntry(id, interruptedText); }},
        KillCase{"ConnectionMidStream", "KILL CONNECTION {}", true,
                 [](std::int64_t id) { return streamEntry(id, lostText); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that takes max_connections = 10 clients, the least MariaDB
// allows, and one more for an account with SUPER rights such as root; the
// test holds all but `left` of them.
class PrepareConnectionLimitTest : public PrepareFaultTest {
 protected:
  void SetUp() override {
    PrepareFaultTest::SetUp();
    ASSERT_TRUE(db_.Ok());
    CreateSchema(db_);
    for (std::int64_t id = 1; id <= lastMetric; ++id) metrics_.AddSmall(db_, id);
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
  std::int64_t refusedText() {
    return db_.QueryInt(
        "SELECT CAST(VARIABLE_VALUE AS SIGNED) FROM information_schema.GLOBAL_STATUS "
        "WHERE VARIABLE_NAME = 'CONNECTION_ERRORS_MAX_CONNECTIONS'");
  }

  PrivateServer srv_;
  TestDatabase db_{srv_.Addr()};
  Metrics metrics_;
  std::vector<std::unique_ptr<TestDatabase>> held_;
};

TEST_F(PrepareConnectionLimitTest, MetricsBeyondTheConnectionsWaitTheirTurn) {
  constexpr std::int64_t connectionsLeft = 2;
  ASSERT_NO_FATAL_FAILURE(Leave(connectionsLeft));
  const std::int64_t refusedBefore = refusedText();
  MeasuresLock lock(db_);
  auto child = Start(db_.DSN());
  // The catalogue's connection serves one worker, one more is made; the
  // others are refused, and wait while those two wait for the lock.
  ASSERT_TRUE(Await(*child, "the other workers refused", [&] {
    return refusedText() - refusedBefore >= workerCount - connectionsLeft;
  }));
  // The second connection's query may reach the lock after the refusals
  // were counted, on a slow (sanitized) build.
  ASSERT_TRUE(Await(*child, "the two connected workers at the lock", [&] {
    return db_.QueryInt(executing(db_, "COUNT(*)", waitingForLock)) == connectionsLeft;
  }));
  EXPECT_EQ(entryCount(ReadFile(root() / "stderr")), 0u);
  lock.Release();
  const Outcome o = Finish(*child);

  const std::set<std::int64_t> failed =
      ExpectWrittenOrFailed(o, metrics_, [](std::int64_t) { return std::string(); });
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
// many metrics: the workers take turns with the three, and every metric is
// written. The account has no password: there is nothing to keep secret.
TEST_F(PrepareFaultTest, AnAccountOfThreeConnectionsExportsEveryMetric) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  Metrics m;
  for (std::int64_t id = 1; id <= 80; ++id) m.AddSmall(db, id);
  const std::string user = "three_" + db.Name();
  const std::string account = fmt::format("'{}'@'127.0.0.1'", user);
  db.Exec(fmt::format("CREATE USER {} WITH MAX_USER_CONNECTIONS 3", account));
  struct Drop {
    TestDatabase& db;
    const std::string& account;
    ~Drop() { db.Exec(fmt::format("DROP USER IF EXISTS {}", account)); }
  } drop{db, account};
  db.Exec(fmt::format("GRANT SELECT ON `{}`.* TO {}", db.Name(), account));
  ASSERT_FALSE(HasFailure());

  const Outcome o = Prepare(fmt::format("{}@tcp({})/{}", user, db.Addr(), db.Name()));
  EXPECT_EQ(o.err, "");
  const std::set<std::int64_t> failed =
      ExpectWrittenOrFailed(o, m, [](std::int64_t) { return std::string(); });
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

// Folders that prepare may not write into; root, whom permission bits do
// not stop, runs it as an unprivileged user.
class PrepareReadOnlyTest : public PrepareFaultTest,
                            public ::testing::WithParamInterface<std::set<std::string>> {};

TEST_P(PrepareReadOnlyTest, EachMetricOfTheFolderFailsToOpen) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Metrics m = smallOnes(db, 31, 36);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(OpenToUnprivileged());
  for (const std::string& folder : GetParam()) fs::permissions(work() / folder, fs::perms(0555));

  const Outcome o = RunChild(Unprivileged(PrepareCommand(db.DSN())));
  const auto folderOf = [](std::int64_t id) { return id % 2 == 0 ? "cumulative" : "instant"; };
  const std::set<std::int64_t> failed = ExpectWrittenOrFailed(o, m, [&](std::int64_t id) {
    return fmt::format("open {}/{}.2: permission denied", folderOf(id), id);
  });
  std::set<std::int64_t> want;
  for (std::int64_t id : m.Ids()) {
    if (GetParam().count(folderOf(id))) want.insert(id);
  }
  EXPECT_EQ(failed, want);
}

INSTANTIATE_TEST_SUITE_P(Prepare, PrepareReadOnlyTest,
                         ::testing::Values(std::set<std::string>{"cumulative"},
                                           std::set<std::string>{"instant"},
                                           std::set<std::string>{"cumulative", "instant"}),
                         [](const auto& info) {
                           std::string name;
                           for (const std::string& f : info.param)
                             name += f == "cumulative" ? "Cumulative" : "Instant";
                           return name;
                         });

// Standard output a pipe whose reader goes away while every worker waits:
// each line after that fails to be written, which must neither end prepare
// (SIGPIPE) nor keep a series file from being written.
TEST_F(PrepareFaultTest, ReaderOfStandardOutputGone) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Metrics m = smallOnes(db, 1, 14);
  MeasuresLock lock(db);
  ASSERT_FALSE(HasFailure());
  const fs::path pipe = root() / "stdout.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << platform::SystemErrorText(errno);
  // Open first, so that the child's open for writing does not wait.
  int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << platform::SystemErrorText(errno);

  platform::testkit::Command command = PrepareCommand(db.DSN());
  command.out = pipe;
  Child child(command);
  const bool waiting = AllWaiting(child, db);
  ::close(reader);
  ASSERT_TRUE(waiting);
  lock.Release();
  const Outcome o = Finish(child);

  EXPECT_EQ(child.TermSignal(), 0);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ExpectFiles(m.Of(m.Ids()));
}

// Standard descriptors closed at the start. Nothing that prepare opens may
// take their numbers, or its output lines and log entries would go into
// series files and out on its connections to the server. Seen while every
// worker holds a connection and a task, and in what the whole run leaves.
class PrepareClosedDescriptorsTest : public PrepareFaultTest,
                                     public ::testing::WithParamInterface<std::set<int>> {};

TEST_P(PrepareClosedDescriptorsTest, NothingLandsOnThem) {
  const std::set<int>& closed = GetParam();
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Metrics m = smallOnes(db, 1, 24);
  // Second entries skipped for their digits: log entries while workers write.
  const std::set<std::int64_t> skipped{12, 18};
  for (std::int64_t id : skipped) AddEntry(db, id, {300, 8});
  MeasuresLock lock(db);
  ASSERT_FALSE(HasFailure());

  platform::testkit::Command command = PrepareCommand(db.DSN());
  command.closed = closed;
  Child child(command);
  ASSERT_TRUE(AllWaiting(child, db));
  for (int fd : closed) {
    const fs::path link = fmt::format("/proc/{}/fd/{}", child.Pid(), fd);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(link, ec), "/dev/null") << "fd " << fd << " " << ec.message();
  }
  lock.Release();
  const Outcome o = Finish(child);

  EXPECT_EQ(o.status, 0);
  const Exports want = m.Of(m.Ids());
  if (!closed.count(1)) ExpectStdout(o.out, m.Size() + skipped.size(), want.Lines());
  if (!closed.count(2)) {
    std::multiset<std::string> entries;
    for (std::int64_t id : skipped) {
      entries.insert(fmt::format("metric {}: fracDigits 300 outside 0 to 255; skipped", id));
    }
    EXPECT_EQ(LogEntries(o.err), entries);
  }
  ExpectFiles(want);
}

INSTANTIATE_TEST_SUITE_P(Prepare, PrepareClosedDescriptorsTest,
                         ::testing::Values(std::set<int>{0}, std::set<int>{1}, std::set<int>{2},
                                           std::set<int>{0, 1, 2}),
                         [](const auto& info) {
                           std::string name = "Closed";
                           for (int fd : info.param) name += std::to_string(fd);
                           return name;
                         });

}  // namespace
