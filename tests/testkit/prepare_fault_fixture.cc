#include "tests/testkit/prepare_fault_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace tests::testkit {

using platform::testkit::Child;
using platform::testkit::Command;
using platform::testkit::Outcome;
using platform::testkit::ReadFile;
using namespace std::chrono_literals;

namespace {

// A counter reset every 7000 measures, after a negative start; and values
// that go up and down within about ±15.
double counterValue(int i) { return i < 2 ? -1.0 : (i % 7000) * 0.75; }
double wavyWithinFifteen(int i) { return (i % 13 - 6) * 2.5 + i * 0.001; }

constexpr std::string_view refusedHead = "Can't connect to server on '127.0.0.1' (";

}  // namespace

void Metrics::Add(TestDatabase& db, std::int64_t id, int n) {
  const bool cumulative = id % 2 == 0;
  const Series s = Generated(n, cumulative ? counterValue : wavyWithinFifteen, 1700000000 + id);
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

LimitedAccount::LimitedAccount(TestDatabase& db, int connections)
    : db_(db), user_("limited_" + db.Name()) {
  db_.Exec(fmt::format("CREATE USER '{}'@'127.0.0.1' WITH MAX_USER_CONNECTIONS {}", user_,
                       connections));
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

}  // namespace tests::testkit
