#include "platform/sql/sql.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/sql/null.h"
#include "platform/sql/testkit/fake_driver.h"

namespace platform::sql {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testkit::ErrConnectionLimit;
using testkit::FakeDriver;
using testkit::Fault;
using testkit::Table;
using namespace std::chrono_literals;

using Number = std::pair<std::int64_t, std::string>;

constexpr std::string_view numbersQuery = "SELECT n, name FROM numbers";
constexpr int numberRows = 3;

const Error firstFailure = NewError("fake: first failure");
const Error secondFailure = NewError("fake: second failure");

// A driver name of the test's own: registrations outlive the test.
std::string driverName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return fmt::format("fake-{}.{}", info->test_suite_name(), info->name());
}

std::vector<Number> numberRecords(int n) {
  std::vector<Number> out;
  for (int i = 1; i <= n; ++i) out.emplace_back(i * 10, fmt::format("name-{}", i));
  return out;
}

void scriptNumbers(FakeDriver& fake, std::string_view query, int n) {
  std::vector<Number> numbers = numberRecords(n);
  Table table{{"n", "name"}, {}};
  for (const auto& [i, name] : numbers) table.rows.push_back({Value::Int(i), Value::Text(name)});
  fake.Script(std::string(query), std::move(table));
}

// The rest of rows, scanned as numbers.
std::vector<Number> readAll(Rows& rows) {
  std::vector<Number> out;
  while (rows.Next()) {
    Number x;
    std::array targets{Target::Of(x.first), Target::Of(x.second)};
    Error err = rows.Scan(targets);
    EXPECT_FALSE(err) << err.Text();
    out.push_back(std::move(x));
  }
  return out;
}

std::string show(const DB::Stats& s) {
  return fmt::format("open={} idle={} dialed={} retried={} waited={}", s.open, s.idle, s.dialed,
                     s.retried, s.waited);
}

void expectSame(const Error& got, const Error& want) {
  EXPECT_TRUE(got == want) << "got \"" << got.Text() << "\", want \"" << want.Text() << "\"";
}

Fault notBroken(Fault f) {
  f.broken = false;
  return f;
}

// ---- Open

TEST(OpenTest, AnUnregisteredNameFailsWithTheLayersError) {
  auto fake = FakeDriver::Register(driverName());
  std::string missing = fmt::format("{}-unregistered", driverName());
  auto [db, err] = Open(missing, "any");
  EXPECT_EQ(db, nullptr);
  EXPECT_THAT(err.Text(), HasSubstr("sql: unknown driver"));
  EXPECT_THAT(err.Text(), HasSubstr(missing));
  EXPECT_EQ(fake->GetCounts().opens, 0u);
  EXPECT_EQ(fake->GetCounts().connects, 0u);
}

TEST(OpenTest, ASettingTheDriverRefusesComesBackAsItsError) {
  auto fake = FakeDriver::Register(driverName());
  fake->SetOpenError(firstFailure);
  auto [db, err] = Open(driverName(), "refused");
  EXPECT_EQ(db, nullptr);
  expectSame(err, firstFailure);
  EXPECT_EQ(fake->GetCounts().opens, 1u);
  EXPECT_EQ(fake->GetCounts().connects, 0u);
}

TEST(OpenTest, ConnectsNothingBeforeTheFirstQuery) {
  auto fake = FakeDriver::Register(driverName());
  scriptNumbers(*fake, numbersQuery, numberRows);
  auto [db, err] = Open(driverName(), "any");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(db->DriverName(), driverName());
  EXPECT_EQ(show(db->GetStats()), show({}));
  EXPECT_EQ(fake->GetCounts().connects, 0u);

  auto [rows, qerr] = db->Query(numbersQuery);
  ASSERT_FALSE(qerr) << qerr.Text();
  EXPECT_EQ(show(db->GetStats()), show({.open = 1, .dialed = 1}));
  EXPECT_EQ(fake->GetCounts().connects, 1u);
}

// ---- DB, Rows and Row through one opened database

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = FakeDriver::Register(driverName());
    scriptNumbers(*fake_, numbersQuery, numberRows);
    auto [db, err] = Open(driverName(), "any");
    ASSERT_FALSE(err) << err.Text();
    db_ = std::move(db);
  }

  void TearDown() override { EXPECT_THAT(fake_->Misuses(), IsEmpty()); }

  Rows Query(std::string_view query = numbersQuery) {
    auto [rows, err] = db_->Query(query);
    EXPECT_FALSE(err) << err.Text();
    return std::move(rows);
  }

  std::shared_ptr<FakeDriver> fake_;
  std::shared_ptr<DB> db_;
};

TEST_F(SqlTest, SequentialQueriesReuseOneConnection) {
  for (int i = 0; i < 5; ++i) {
    Rows rows = Query();
    EXPECT_EQ(readAll(rows), numberRecords(numberRows));
  }
  Number first;
  std::array targets{Target::Of(first.first), Target::Of(first.second)};
  Error err = db_->QueryRow(numbersQuery).Scan(targets);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(show(db_->GetStats()), show({.open = 1, .idle = 1, .dialed = 1}));
  EXPECT_EQ(fake_->GetCounts().connects, 1u);
  EXPECT_EQ(fake_->GetCounts().queries, 6u);
}

TEST_F(SqlTest, AConnectionThatCannotBeMadeFailsTheQuery) {
  fake_->SetConnectError(firstFailure);
  auto [rows, err] = db_->Query(numbersQuery);
  expectSame(err, firstFailure);
  EXPECT_EQ(show(db_->GetStats()), show({}));

  fake_->SetConnectError(Error());
  Rows again = Query();
  EXPECT_EQ(readAll(again), numberRecords(numberRows));
  EXPECT_EQ(db_->GetStats().dialed, 1u);
}

struct IdleCase {
  const char* name;
  std::optional<std::size_t> maxIdle;  // none: the default
  std::size_t kept;
};

class IdleTest : public SqlTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleTest, RowsOpenAtOnceHoldOneConnectionEachAndGoBackUpToTheLimit) {
  constexpr std::size_t openCount = 10;
  const IdleCase& c = GetParam();
  if (c.maxIdle) db_->SetMaxIdleConns(*c.maxIdle);

  std::vector<Rows> open;
  for (std::size_t i = 0; i < openCount; ++i) open.push_back(Query());
  EXPECT_EQ(show(db_->GetStats()), show({.open = openCount, .dialed = openCount}));
  for (Rows& rows : open) EXPECT_EQ(readAll(rows), numberRecords(numberRows));
  EXPECT_EQ(show(db_->GetStats()), show({.open = c.kept, .idle = c.kept, .dialed = openCount}));
  EXPECT_EQ(fake_->GetCounts().closes, openCount - c.kept);

  // The kept connections serve the next round; only the rest are made anew.
  open.clear();
  for (std::size_t i = 0; i < openCount; ++i) open.push_back(Query());
  EXPECT_EQ(db_->GetStats().dialed, openCount + (openCount - c.kept));
}

INSTANTIATE_TEST_SUITE_P(Limits, IdleTest,
                         ::testing::Values(IdleCase{"Default", std::nullopt, 10},
                                           IdleCase{"Four", 4, 4}, IdleCase{"None", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlTest, LoweringTheIdleLimitClosesTheSurplus) {
  std::vector<Rows> open;
  for (int i = 0; i < 5; ++i) open.push_back(Query());
  open.clear();
  ASSERT_EQ(db_->GetStats().idle, 5u);
  db_->SetMaxIdleConns(2);
  EXPECT_EQ(show(db_->GetStats()), show({.open = 2, .idle = 2, .dialed = 5}));
  EXPECT_EQ(fake_->GetCounts().closes, 3u);
}

// A query on a pooled connection meets the faults of a case, as after a
// server that dropped its idle connections. Two connections are idle first:
// a retry must dial a new one rather than try the other idle one, which is
// likely to be just as dead. Fault i fails with the error errs[i].
struct RetryCase {
  const char* name;
  std::vector<Fault> faults;
  int wantErr;  // 0: the query succeeds; i: it fails with the error of fault i
  std::size_t retried;
  std::size_t dialed;
  std::size_t open;     // connections left, all idle
  std::size_t queries;  // driver queries for the one query
};

class RetryTest : public SqlTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, OnlyABrokenConnectionBeforeAnyRowIsRetriedOnce) {
  const RetryCase& c = GetParam();
  const std::array errs{firstFailure, secondFailure};
  { std::array warm{Query(), Query()}; }
  ASSERT_EQ(show(db_->GetStats()), show({.open = 2, .idle = 2, .dialed = 2}));
  for (std::size_t i = 0; i < c.faults.size(); ++i) {
    Fault f = c.faults[i];
    f.err = errs[i];
    fake_->AddFault(std::move(f));
  }

  auto [rows, err] = db_->Query(numbersQuery);
  if (c.wantErr == 0) {
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(readAll(rows), numberRecords(numberRows));
  } else {
    expectSame(err, errs[c.wantErr - 1]);
    EXPECT_FALSE(rows.Next());
  }
  EXPECT_EQ(show(db_->GetStats()),
            show({.open = c.open, .idle = c.open, .dialed = c.dialed, .retried = c.retried}));
  EXPECT_EQ(fake_->GetCounts().queries, 2 + c.queries);
  EXPECT_EQ(fake_->GetCounts().open(), c.open);

  // What is left of the pool serves the next query.
  Rows next = Query();
  EXPECT_EQ(readAll(next), numberRecords(numberRows));
  EXPECT_EQ(db_->GetStats().dialed, c.dialed);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RetryTest,
    ::testing::Values(
        RetryCase{"BrokenAtQuery", {Fault::BreakAtQuery()}, 0, 1, 3, 2, 2},
        RetryCase{"BrokenAtFirstRow", {Fault::BreakAtNext(0)}, 0, 1, 3, 2, 2},
        RetryCase{
            "RetryBrokenAtQuery", {Fault::BreakAtQuery(), Fault::BreakAtQuery()}, 2, 1, 3, 1, 2},
        RetryCase{
            "RetryBrokenAtFirstRow", {Fault::BreakAtNext(0), Fault::BreakAtNext(0)}, 2, 1, 3, 1, 2},
        RetryCase{"NotBrokenAtQuery", {notBroken(Fault::BreakAtQuery())}, 1, 0, 2, 2, 1},
        RetryCase{"NotBrokenAtFirstRow", {notBroken(Fault::BreakAtNext(0))}, 1, 0, 2, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct LateFailureCase {
  const char* name;
  std::size_t afterRows;
  bool broken;
};

class LateFailureTest : public SqlTest, public ::testing::WithParamInterface<LateFailureCase> {};

TEST_P(LateFailureTest, AFailureAfterRowsEndsTheRowsAndIsNotRetried) {
  const LateFailureCase& c = GetParam();
  Fault f = Fault::BreakAtNext(c.afterRows);
  f.broken = c.broken;
  f.err = firstFailure;
  fake_->AddFault(std::move(f));

  Rows rows = Query();
  std::vector<Number> want = numberRecords(numberRows);
  want.resize(c.afterRows);
  EXPECT_EQ(readAll(rows), want);
  expectSame(rows.Err(), firstFailure);
  EXPECT_FALSE(rows.Next());
  expectSame(rows.Err(), firstFailure);

  const std::size_t kept = c.broken ? 0 : 1;
  EXPECT_EQ(show(db_->GetStats()), show({.open = kept, .idle = kept, .dialed = 1}));
  EXPECT_EQ(fake_->GetCounts().queries, 1u);

  // A broken connection was discarded: the next query gets a new one.
  Rows next = Query();
  EXPECT_EQ(readAll(next), numberRecords(numberRows));
  EXPECT_EQ(db_->GetStats().dialed, 2 - kept);
}

INSTANTIATE_TEST_SUITE_P(Faults, LateFailureTest,
                         ::testing::Values(LateFailureCase{"BrokenAfterOneRow", 1, true},
                                           LateFailureCase{"BrokenAfterTwoRows", 2, true},
                                           LateFailureCase{"BrokenAtTheEnd", 3, true},
                                           LateFailureCase{"NotBrokenAfterOneRow", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Connection limits

// What a query run on a thread of its own got.
struct Elsewhere {
  Error err;
  std::vector<Number> numbers;
};

std::future<Elsewhere> queryElsewhere(std::shared_ptr<DB> db) {
  return std::async(std::launch::async, [db] {
    Elsewhere e;
    auto [rows, err] = db->Query(numbersQuery);
    e.err = err;
    if (!err) e.numbers = readAll(rows);
    return e;
  });
}

class LimitTest : public SqlTest {
 protected:
  // Until the query of pending waits at the connection limit, or until it
  // ends. A failure closes the pool, which ends a wait, so that the test
  // never hangs on the query's thread.
  bool AwaitWait(std::future<Elsewhere>& pending) { return AwaitWaits(std::span(&pending, 1)); }

  // The same for every query of pending.
  bool AwaitWaits(std::span<std::future<Elsewhere>> pending) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (db_->GetStats().waited < pending.size()) {
      for (auto& p : pending) {
        if (p.wait_for(1ms) == std::future_status::ready) {
          ADD_FAILURE() << "a query ended without waiting: " << p.get().err.Text();
          db_->Close();
          return false;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << db_->GetStats().waited << " of " << pending.size()
                      << " queries waited at the limit within 30 s";
        db_->Close();
        return false;
      }
    }
    return true;
  }

  // The query's outcome once it ends; a query still waiting after 30 s
  // fails the test and is ended by closing the pool.
  Elsewhere Await(std::future<Elsewhere>& pending) {
    if (pending.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the query still waits 30 s after a connection came back";
      db_->Close();
    }
    return pending.get();
  }
};

// The server takes one connection, which a first query holds: a second
// query meets the limit and waits until that connection comes back idle or
// is closed for good, broken.
struct LimitWaitCase {
  const char* name;
  bool heldBreaks;
  std::size_t dialed;
};

void PrintTo(const LimitWaitCase& c, std::ostream* os) { *os << c.name; }

class LimitWaitTest : public LimitTest, public ::testing::WithParamInterface<LimitWaitCase> {};

TEST_P(LimitWaitTest, AQueryAtTheLimitWaitsForAConnectionOfThePool) {
  const LimitWaitCase& c = GetParam();
  fake_->SetConnectionLimit(1);
  if (c.heldBreaks) {
    Fault f = Fault::BreakAtNext(1);
    f.err = firstFailure;
    fake_->AddFault(std::move(f));
  }
  Rows held = Query();
  auto pending = queryElsewhere(db_);
  ASSERT_TRUE(AwaitWait(pending));

  std::vector<Number> want = numberRecords(numberRows);
  if (c.heldBreaks) want.resize(1);
  EXPECT_EQ(readAll(held), want);
  expectSame(held.Err(), c.heldBreaks ? firstFailure : Error());
  const Elsewhere got = Await(pending);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.numbers, numberRecords(numberRows));
  EXPECT_EQ(show(db_->GetStats()),
            show({.open = 1, .idle = 1, .dialed = c.dialed, .retried = 0, .waited = 1}));
  EXPECT_EQ(fake_->GetCounts().connects, c.dialed);
}

INSTANTIATE_TEST_SUITE_P(Held, LimitWaitTest,
                         ::testing::Values(LimitWaitCase{"GivenBack", false, 1},
                                           LimitWaitCase{"Discarded", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Connecting fails at once when waiting would help nothing: at the limit
// with no connection of the pool's own to wait for, or for another reason
// than a limit.
struct NoWaitCase {
  const char* name;
  bool holdOne;  // a query holds a connection meanwhile
  std::optional<std::size_t> limit;
  Error connectErr;
  Error want;
};

void PrintTo(const NoWaitCase& c, std::ostream* os) { *os << c.name; }

class NoWaitTest : public LimitTest, public ::testing::WithParamInterface<NoWaitCase> {};

TEST_P(NoWaitTest, ConnectingFailsTheQuery) {
  const NoWaitCase& c = GetParam();
  std::optional<Rows> held;
  if (c.holdOne) held = Query();
  fake_->SetConnectionLimit(c.limit);
  fake_->SetConnectError(c.connectErr);
  auto pending = queryElsewhere(db_);
  const Elsewhere got = Await(pending);
  expectSame(got.err, c.want);
  const std::size_t open = c.holdOne ? 1 : 0;
  EXPECT_EQ(show(db_->GetStats()), show({.open = open, .dialed = open}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWaitTest,
    ::testing::Values(NoWaitCase{"LimitWithNoneOpen", false, 0, Error(), ErrConnectionLimit},
                      NoWaitCase{"OtherErrorWithOneOpen", true, std::nullopt, firstFailure, firstFailure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LimitTest, ClosingThePoolEndsTheWait) {
  fake_->SetConnectionLimit(1);
  Rows held = Query();
  auto pending = queryElsewhere(db_);
  ASSERT_TRUE(AwaitWait(pending));
  db_->Close();
  expectSame(Await(pending).err, ErrDBClosed);
  EXPECT_EQ(readAll(held), numberRecords(numberRows));
  EXPECT_EQ(show(db_->GetStats()), show({.dialed = 1, .waited = 1}));
  EXPECT_EQ(fake_->GetCounts().open(), 0u);
}

// The server takes one connection, which a first query holds while three
// more wait for it; then that connection breaks, the last of the pool.
// Every waiter connects again: with the server gone, each fails with the
// error of connecting, none left waiting; with the server there, each gets
// its turn.
struct LastBreakCase {
  const char* name;
  Error connectErr;  // of the connects after the break
};

void PrintTo(const LastBreakCase& c, std::ostream* os) { *os << c.name; }

class LastBreakTest : public LimitTest, public ::testing::WithParamInterface<LastBreakCase> {};

TEST_P(LastBreakTest, EveryWaiterConnectsAgain) {
  const LastBreakCase& c = GetParam();
  fake_->SetConnectionLimit(1);
  Fault f = Fault::BreakAtNext(1);
  f.err = firstFailure;
  fake_->AddFault(std::move(f));
  Rows held = Query();
  std::vector<std::future<Elsewhere>> pending;
  for (int i = 0; i < 3; ++i) pending.push_back(queryElsewhere(db_));
  ASSERT_TRUE(AwaitWaits(pending));

  fake_->SetConnectError(c.connectErr);
  EXPECT_EQ(readAll(held).size(), 1u);
  expectSame(held.Err(), firstFailure);
  for (auto& p : pending) {
    const Elsewhere got = Await(p);
    expectSame(got.err, c.connectErr);
    EXPECT_EQ(got.numbers, c.connectErr ? std::vector<Number>{} : numberRecords(numberRows));
  }
  EXPECT_EQ(db_->GetStats().open, c.connectErr ? 0u : 1u);
  EXPECT_EQ(fake_->GetCounts().connects, c.connectErr ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Server, LastBreakTest,
                         ::testing::Values(LastBreakCase{"Gone", secondFailure},
                                           LastBreakCase{"There", Error()}),
                         [](const auto& info) { return std::string(info.param.name); });

// A query whose connection breaks before the first row runs again on a new
// one, which the server, taking one connection, refuses as long as it still
// counts the broken one. The pool tries again after short pauses, five
// times, then fails with the server's error.
struct ReleaseLagCase {
  const char* name;
  std::size_t lag;  // refusals before the server lets go
  Error want;
};

void PrintTo(const ReleaseLagCase& c, std::ostream* os) { *os << c.name; }

class ReleaseLagTest : public LimitTest, public ::testing::WithParamInterface<ReleaseLagCase> {};

TEST_P(ReleaseLagTest, ARefusalJustAfterABreakIsTriedAgain) {
  const ReleaseLagCase& c = GetParam();
  fake_->SetConnectionLimit(1);
  fake_->SetReleaseLag(c.lag);
  fake_->AddFault(Fault::BreakAtQuery());
  auto [rows, err] = db_->Query(numbersQuery);
  expectSame(err, c.want);
  EXPECT_EQ(readAll(rows), c.want ? std::vector<Number>{} : numberRecords(numberRows));
  const std::size_t dialed = c.want ? 1 : 2;
  EXPECT_EQ(show(db_->GetStats()),
            show({.open = dialed - 1, .idle = dialed - 1, .dialed = dialed, .retried = 1}));
}

INSTANTIATE_TEST_SUITE_P(Lags, ReleaseLagTest,
                         ::testing::Values(ReleaseLagCase{"One", 1, Error()},
                                           ReleaseLagCase{"Five", 5, Error()},
                                           ReleaseLagCase{"Six", 6, ErrConnectionLimit}),
                         [](const auto& info) { return std::string(info.param.name); });

// A thread that holds rows and queries again waits for itself: nothing
// comes back, and the wait ends with the server's error.
TEST_F(LimitTest, AWaitThatSeesNothingComeBackEndsAtTheLimitWait) {
  fake_->SetConnectionLimit(1);
  db_->SetLimitWait(10ms);
  Rows held = Query();
  auto [rows, err] = db_->Query(numbersQuery);
  expectSame(err, ErrConnectionLimit);
  EXPECT_EQ(show(db_->GetStats()), show({.open = 1, .dialed = 1, .waited = 1}));
  EXPECT_EQ(readAll(held), numberRecords(numberRows));
}

// ---- Rows

TEST_F(SqlTest, RowsIterateEveryRowAndEndCleanly) {
  Rows rows = Query();
  EXPECT_EQ(rows.ColumnCount(), 2u);
  EXPECT_EQ(readAll(rows), numberRecords(numberRows));
  EXPECT_FALSE(rows.Err());
  EXPECT_FALSE(rows.Next());
  // The end closed the cursor, and its connection is back.
  EXPECT_EQ(rows.ColumnCount(), 0u);
  EXPECT_EQ(show(db_->GetStats()), show({.open = 1, .idle = 1, .dialed = 1}));
}

struct ScanMisuseCase {
  const char* name;
  int nexts;  // Next calls before Scan
  std::size_t targets;
  std::string want;
};

class ScanMisuseTest : public SqlTest, public ::testing::WithParamInterface<ScanMisuseCase> {};

TEST_P(ScanMisuseTest, FailsAndWritesNothing) {
  const ScanMisuseCase& c = GetParam();
  Rows rows = Query();
  for (int i = 0; i < c.nexts; ++i) rows.Next();
  std::int64_t n = -7;
  std::string name = "untouched";
  std::int64_t extra = -9;
  std::array all{Target::Of(n), Target::Of(name), Target::Of(extra)};
  Error err = rows.Scan(std::span<const Target>(all).first(c.targets));
  EXPECT_EQ(err.Text(), c.want);
  EXPECT_EQ(n, -7);
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(extra, -9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanMisuseTest,
    ::testing::Values(
        ScanMisuseCase{"NoTargets", 1, 0, "sql: the query gives 2 columns, but the destination takes 0"},
        ScanMisuseCase{"TooFew", 1, 1, "sql: the query gives 2 columns, but the destination takes 1"},
        ScanMisuseCase{"TooMany", 1, 3, "sql: the query gives 2 columns, but the destination takes 3"},
        ScanMisuseCase{"BeforeNext", 0, 2, "sql: Scan called without calling Next"},
        ScanMisuseCase{"AfterTheEnd", numberRows + 1, 2, "sql: Rows are closed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlTest, ScanOfNullIntoAPlainTargetNamesTheColumn) {
  fake_->Script("SELECT id, v FROM t", Table{{"id", "v"}, {{Value::Int(1), Value::Null()}}});
  Rows rows = Query("SELECT id, v FROM t");
  ASSERT_TRUE(rows.Next());
  std::int64_t id = 0;
  std::int64_t v = -5;
  std::array plain{Target::Of(id), Target::Of(v)};
  EXPECT_EQ(rows.Scan(plain).Text(),
            "sql: Scan error on column index 1, name \"v\": converting NULL to std::int64_t is "
            "unsupported");
  EXPECT_EQ(v, -5);

  // The same row scans into a nullable target.
  NullInt64 nv{.Int64 = 3, .Valid = true};
  std::array nullable{Target::Of(id), Target::Of(nv)};
  Error err = rows.Scan(nullable);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(id, 1);
  EXPECT_FALSE(nv.Valid);
}

TEST_F(SqlTest, ClosingEarlyGivesTheConnectionBackOnce) {
  {
    Rows rows = Query();
    ASSERT_TRUE(rows.Next());
    rows.Close();
    rows.Close();
    EXPECT_FALSE(rows.Next());
    EXPECT_FALSE(rows.Err());
    EXPECT_EQ(show(db_->GetStats()), show({.open = 1, .idle = 1, .dialed = 1}));
  }
  {
    Rows unread = Query();  // closed by its destructor
  }
  EXPECT_EQ(show(db_->GetStats()), show({.open = 1, .idle = 1, .dialed = 1}));

  // The rows not read are gone: the next query starts at its own first row.
  Rows rows = Query();
  EXPECT_EQ(readAll(rows), numberRecords(numberRows));
  EXPECT_EQ(fake_->GetCounts().connects, 1u);
}

TEST_F(SqlTest, AMovedRowsHasOneOwner) {
  Rows a = Query();
  Rows b = std::move(a);
  // What the move left behind is inert.
  EXPECT_FALSE(a.Next());
  EXPECT_EQ(a.ColumnCount(), 0u);
  a.Close();
  EXPECT_EQ(show(db_->GetStats()), show({.open = 1, .dialed = 1}));

  Rows c = Query();
  c = std::move(b);  // c's own rows close first, and their connection goes back
  EXPECT_EQ(show(db_->GetStats()), show({.open = 2, .idle = 1, .dialed = 2}));
  EXPECT_EQ(readAll(c), numberRecords(numberRows));
  EXPECT_EQ(show(db_->GetStats()), show({.open = 2, .idle = 2, .dialed = 2}));
}

TEST_F(SqlTest, TheErrorOfEndedRowsMovesWithThem) {
  Fault f = Fault::BreakAtNext(1);
  f.err = firstFailure;
  fake_->AddFault(std::move(f));
  Rows a = Query();
  while (a.Next()) {
  }
  expectSame(a.Err(), firstFailure);
  Rows b = std::move(a);
  expectSame(b.Err(), firstFailure);
  EXPECT_FALSE(a.Err());
}

// ---- Row

struct RowCase {
  const char* name;
  Table table;
  Error scriptErr;
  std::optional<Fault> fault;
  Error want;  // empty: the first row is scanned
};

class RowTest : public SqlTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowTest, ScanTakesTheFirstRowOrSaysWhyNot) {
  const RowCase& c = GetParam();
  const std::string query = "SELECT n, name FROM one";
  if (c.scriptErr) {
    fake_->ScriptError(query, c.scriptErr);
  } else {
    fake_->Script(query, c.table);
  }
  if (c.fault) fake_->AddFault(*c.fault);

  Number got{-1, "untouched"};
  std::array targets{Target::Of(got.first), Target::Of(got.second)};
  Row row = db_->QueryRow(query);
  Error err = row.Scan(targets);
  expectSame(err, c.want);
  if (!c.want) {
    ASSERT_FALSE(c.table.rows.empty());
    const auto& first = c.table.rows[0];
    EXPECT_EQ(got, Number(std::get<std::int64_t>(first[0].data),
                          std::string(std::get<std::string_view>(first[1].data))));
  } else {
    EXPECT_EQ(got, Number(-1, "untouched"));
  }
  // Whatever the outcome, the connection is back for the next query, while
  // the Row still exists.
  EXPECT_EQ(show(db_->GetStats()), show({.open = 1, .idle = 1, .dialed = 1}));
  EXPECT_EQ(fake_->GetCounts().queries, 1u);
}

Fault failingFirstRow() {
  Fault f = notBroken(Fault::BreakAtNext(0));
  f.err = secondFailure;
  return f;
}

const Table twoColumnsNoRows{{"n", "name"}, {}};
const Table threeRows{{"n", "name"},
                       {{Value::Int(7), Value::Text("seven")},
                        {Value::Int(8), Value::Text("eight")},
                        {Value::Int(9), Value::Text("nine")}}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RowTest,
    ::testing::Values(RowCase{"Empty", twoColumnsNoRows, Error(), std::nullopt, ErrNoRows},
                      RowCase{"QueryError", Table{}, firstFailure, std::nullopt, firstFailure},
                      RowCase{"FirstRowFails", threeRows, Error(), failingFirstRow(), secondFailure},
                      RowCase{"FirstOfSeveral", threeRows, Error(), std::nullopt, Error()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Close

TEST_F(SqlTest, CloseEndsTheIdleAndLaterTheBusyConnections) {
  std::vector<Rows> open;
  for (int i = 0; i < 4; ++i) open.push_back(Query());
  Rows busy = std::move(open.back());
  open.clear();
  ASSERT_EQ(show(db_->GetStats()), show({.open = 4, .idle = 3, .dialed = 4}));

  db_->Close();
  EXPECT_EQ(show(db_->GetStats()), show({.open = 1, .dialed = 4}));
  EXPECT_EQ(fake_->GetCounts().closes, 3u);

  auto [rows, err] = db_->Query(numbersQuery);
  expectSame(err, ErrDBClosed);
  Number x;
  std::array targets{Target::Of(x.first), Target::Of(x.second)};
  expectSame(db_->QueryRow(numbersQuery).Scan(targets), ErrDBClosed);
  EXPECT_EQ(fake_->GetCounts().connects, 4u);
  EXPECT_EQ(fake_->GetCounts().queries, 4u);

  // The rows open at Close read to their end, then their connection closes.
  EXPECT_EQ(readAll(busy), numberRecords(numberRows));
  EXPECT_EQ(show(db_->GetStats()), show({.dialed = 4}));
  EXPECT_EQ(fake_->GetCounts().closes, 4u);
}

}  // namespace
}  // namespace platform::sql
