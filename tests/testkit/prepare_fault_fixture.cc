#include "tests/testkit/prepare_fault_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/log/log.h"

namespace tests::testkit {

using platform::testkit::Child;
using platform::testkit::Command;
using platform::testkit::Outcome;
using platform::testkit::ReadFile;
using namespace std::chrono_literals;

double CounterValue(int i) { return i < 2 ? -1.0 : (i % 7000) * 0.75; }
double WavyWithinFifteen(int i) { return (i % 13 - 6) * 2.5 + i * 0.001; }

namespace {

constexpr std::string_view refusedHead = "Can't connect to server on '127.0.0.1' (";

}  // namespace

void Metrics::Add(TestDatabase& db, std::int64_t id, int n) {
  const bool cumulative = id % 2 == 0;
  const Series s = Generated(n, cumulative ? CounterValue : WavyWithinFifteen, 1700000000 + id);
  AddMetric(db, id, {2, cumulative ? 3 : 8}, s);
  metrics_[id] = {cumulative, cumulative ? Monotonic(s) : s};
}

void Metrics::AddSmall(TestDatabase& db, std::int64_t id) {
  Add(db, id, 1500 + 10 * static_cast<int>(id % 50));
}

void Metrics::AddBig(TestDatabase& db, std::int64_t id, int n) {
  AddEntry(db, id, {2, 8});
  db.Exec(fmt::format(
      "INSERT INTO f64 SELECT {}, 1700000000 + 60 * seq, seq * 0.25 FROM seq_0_to_{}", id, n - 1));
  metrics_[id] = {false, Generated(n, [](int i) { return i * 0.25; })};
}

std::set<std::int64_t> Metrics::Ids() const {
  std::set<std::int64_t> ids;
  for (const auto& [id, m] : metrics_) ids.insert(id);
  return ids;
}

Exports Metrics::Of(const std::set<std::int64_t>& ids) const {
  Exports e;
  for (std::int64_t id : ids) e.Add(id, 2, metrics_.at(id).cumulative, metrics_.at(id).data);
  return e;
}

Metrics SmallOnes(TestDatabase& db, std::int64_t first, std::int64_t last) {
  Metrics m;
  for (std::int64_t id = first; id <= last; ++id) m.AddSmall(db, id);
  return m;
}

Metrics BigFirst(TestDatabase& db) {
  Metrics m;
  m.AddBig(db, BigMetric, BigMeasureCount);
  for (std::int64_t id = BigMetric + 1; id <= LastMetric; ++id) m.AddSmall(db, id);
  return m;
}

void MeasuresLock::Take() {
  if (!std::exchange(held_, true)) db_.Exec("LOCK TABLES f64 WRITE");
}

void MeasuresLock::Release() {
  if (std::exchange(held_, false)) db_.Exec("UNLOCK TABLES");
}

std::string Executing(const TestDatabase& db, std::string_view what, std::string_view also) {
  return fmt::format(
      "SELECT {} FROM information_schema.processlist WHERE db = '{}' AND command = 'Execute'{}",
      what, db.Name(), also);
}

std::int64_t ServerStatus(TestDatabase& db, std::string_view name) {
  return db.QueryInt(fmt::format(
      "SELECT CAST(VARIABLE_VALUE AS SIGNED) FROM information_schema.GLOBAL_STATUS "
      "WHERE VARIABLE_NAME = '{}'",
      name));
}

LimitedAccount::LimitedAccount(TestDatabase& db, int connections)
    : db_(db), user_("limited_" + db.Name()) {
  db_.Exec(
      fmt::format("CREATE USER '{}'@'127.0.0.1' WITH MAX_USER_CONNECTIONS {}", user_, connections));
  db_.Exec(fmt::format("GRANT SELECT ON `{}`.* TO '{}'@'127.0.0.1'", db_.Name(), user_));
}

LimitedAccount::~LimitedAccount() {
  db_.Exec(fmt::format("DROP USER IF EXISTS '{}'@'127.0.0.1'", user_));
}

std::string LimitedAccount::DSN() const {
  return fmt::format("{}@tcp({})/{}", user_, db_.Addr(), db_.Name());
}

std::string RefusedText(int port) {
  return fmt::format("{}N) [tcp 127.0.0.1:{}: connection refused]", refusedHead, port);
}

std::string ResetAtHandshakeText(int port) {
  return fmt::format(
      "Lost connection to server at 'handshake: reading initial communication packet', "
      "system error: N [tcp 127.0.0.1:{}]",
      port);
}

std::string UnansweredAtHandshakeText(int port) {
  return fmt::format(
      "Lost connection to server at 'handshake: reading initial communication packet', "
      "system error: N [tcp 127.0.0.1:{}: no answer within the connect time-out of 30s]",
      port);
}

namespace {

// entry with the digits that follow head and end at one of the ends, if
// any, replaced by N.
std::string numberAfterAsN(std::string entry, std::string_view head, std::string_view ends) {
  auto at = entry.find(head);
  if (at == std::string::npos) return entry;
  at += head.size();
  auto end = entry.find_first_of(ends, at);
  if (end == std::string::npos || end == at ||
      !std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(at),
                   entry.begin() + static_cast<std::ptrdiff_t>(end),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return entry;
  }
  return entry.replace(at, end - at, "N");
}

}  // namespace

std::string WithoutErrno(std::string entry) {
  return numberAfterAsN(numberAfterAsN(std::move(entry), refusedHead, ")"), "system error: ", " ");
}

std::string StreamEntry(std::int64_t id, std::string_view message) {
  return fmt::format("listMeasures({}): {}", id, message);
}

std::int64_t FailedMetric(std::string_view entry) {
  constexpr std::string_view head = "listMeasures(";
  std::int64_t id = -1;
  if (!entry.starts_with(head)) return -1;
  auto [end, ec] = std::from_chars(entry.data() + head.size(), entry.data() + entry.size(), id);
  if (ec != std::errc() || !std::string_view(end, entry.data() + entry.size()).starts_with("): ")) {
    return -1;
  }
  return id;
}

std::size_t EntryCount(std::string_view err) {
  std::size_t n = 0;
  while (!err.empty()) {
    if (platform::log::HasStamp(err)) ++n;
    auto end = err.find('\n');
    if (end == std::string_view::npos) break;
    err.remove_prefix(end + 1);
  }
  return n;
}

std::unique_ptr<Child> PrepareRunTest::Start(const std::string& dsn) {
  return Start(PrepareCommand(dsn));
}

std::unique_ptr<Child> PrepareRunTest::Start(const Command& command) {
  auto child = std::make_unique<Child>(command);
  EXPECT_TRUE(child->Started());
  return child;
}

bool PrepareRunTest::Await(Child& child, std::string_view what, const std::function<bool()>& done,
                           std::chrono::seconds limit) {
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

Outcome PrepareRunTest::Finish(Child& child) {
  Outcome o;
  o.status = child.Wait(60s);
  o.out = ReadFile(root() / "stdout");
  o.err = ReadFile(root() / "stderr");
  return o;
}

std::set<std::int64_t> PrepareRunTest::ExpectWrittenOrFailedWith(
    const Outcome& o, const Metrics& m,
    const std::function<std::string(std::int64_t)>& entryFor) const {
  return ExpectWrittenOrFailed(
      o, m, [&](std::int64_t id) { return std::set<std::string>{entryFor(id)}; });
}

std::set<std::int64_t> PrepareRunTest::ExpectWrittenOrFailed(
    const Outcome& o, const Metrics& m,
    const std::function<std::set<std::string>(std::int64_t)>& entriesFor) const {
  EXPECT_EQ(o.status, 0);
  std::map<std::string, std::int64_t> metricOf;
  for (std::int64_t id : m.Ids()) {
    for (const std::string& entry : entriesFor(id)) metricOf[entry] = id;
  }
  std::set<std::int64_t> failed, written;
  for (const std::string& entry : LogEntries(o.err)) {
    auto it = metricOf.find(WithoutErrno(entry));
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

namespace {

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

}  // namespace

bool PrepareRunTest::AllWaiting(Child& child, TestDatabase& db, std::int64_t count) {
  return Await(child, fmt::format("{} queries waiting for the lock", count), [&] {
    return db.QueryInt(Executing(db, "COUNT(*)", WaitingForLock)) == count;
  });
}

std::int64_t PrepareFaultTest::HoldWithBigInFlight(Child& child, TestDatabase& db,
                                                   MeasuresLock& lock) {
  if (!AllWaiting(child, db) || !child.Stop()) return -1;
  lock.Release();
  if (!Await(child, "query of the big metric alone at work", [&] {
        return db.QueryInt(Executing(db, "COUNT(*)")) == 1 &&
               db.QueryInt(Executing(db, "COUNT(*)", WaitingForLock)) == 0;
      })) {
    return -1;
  }
  const std::int64_t port = db.QueryInt(Executing(db, "MIN(SUBSTRING_INDEX(host, ':', -1))"));
  if (!Await(child, "rows of the big metric in prepare's socket",
             [&] { return unreadBytes(port) >= someRows; })) {
    return -1;
  }
  return db.QueryInt(Executing(db, "MIN(id)"));
}

bool PrepareRunTest::Gone(Child& child, TestDatabase& db, std::int64_t id) {
  return Await(child, fmt::format("end of connection {}", id), [&] {
    return db.QueryInt(fmt::format(
               "SELECT COUNT(*) FROM information_schema.processlist WHERE id = {}", id)) == 0;
  });
}

}  // namespace tests::testkit
