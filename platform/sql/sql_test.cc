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
#include <vector>

#include "platform/sql/null.h"
#include "platform/sql/testkit/fake_driver.h"
#include "platform/sql/testkit/pool_fixture.h"

namespace platform::sql {
namespace {

using ::testing::HasSubstr;
using testkit::DriverName;
using testkit::ExpectSame;
using testkit::FakeDriver;
using testkit::Fault;
using testkit::FirstFailure;
using testkit::NotBroken;
using testkit::Number;
using testkit::NumberRecords;
using testkit::NumberRows;
using testkit::NumbersQuery;
using testkit::ReadAll;
using testkit::ScriptNumbers;
using testkit::SecondFailure;
using testkit::Show;
using testkit::SqlTest;
using namespace std::chrono_literals;

// ---- Open

TEST(OpenTest, AnUnregisteredNameFailsWithTheLayersError) {
  auto fake = FakeDriver::Register(DriverName());
  std::string missing = fmt::format("{}-unregistered", DriverName());
  auto [db, err] = Open(missing, "any");
  EXPECT_EQ(db, nullptr);
  EXPECT_THAT(err.Text(), HasSubstr("sql: unknown driver"));
  EXPECT_THAT(err.Text(), HasSubstr(missing));
  EXPECT_EQ(fake->GetCounts().opens, 0u);
  EXPECT_EQ(fake->GetCounts().connects, 0u);
}

TEST(OpenTest, ASettingTheDriverRefusesComesBackAsItsError) {
  auto fake = FakeDriver::Register(DriverName());
  fake->SetOpenError(FirstFailure);
  auto [db, err] = Open(DriverName(), "refused");
  EXPECT_EQ(db, nullptr);
  ExpectSame(err, FirstFailure);
  EXPECT_EQ(fake->GetCounts().opens, 1u);
  EXPECT_EQ(fake->GetCounts().connects, 0u);
}

TEST(OpenTest, ConnectsNothingBeforeTheFirstQuery) {
  auto fake = FakeDriver::Register(DriverName());
  ScriptNumbers(*fake, NumbersQuery, NumberRows);
  auto [db, err] = Open(DriverName(), "any");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(db->DriverName(), DriverName());
  EXPECT_EQ(Show(db->GetStats()), Show({}));
  EXPECT_EQ(fake->GetCounts().connects, 0u);

  auto [rows, qerr] = db->Query(NumbersQuery);
  ASSERT_FALSE(qerr) << qerr.Text();
  EXPECT_EQ(Show(db->GetStats()), Show({.open = 1, .dialed = 1}));
  EXPECT_EQ(fake->GetCounts().connects, 1u);
}

// ---- DB through one opened database

TEST_F(SqlTest, SequentialQueriesReuseOneConnection) {
  for (int i = 0; i < 5; ++i) {
    Rows rows = Query();
    EXPECT_EQ(ReadAll(rows), NumberRecords(NumberRows));
  }
  Number first;
  std::array targets{Target::Of(first.first), Target::Of(first.second)};
  Error err = db_->QueryRow(NumbersQuery).Scan(targets);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = 1, .idle = 1, .dialed = 1}));
  EXPECT_EQ(fake_->GetCounts().connects, 1u);
  EXPECT_EQ(fake_->GetCounts().queries, 6u);
}

TEST_F(SqlTest, AConnectionThatCannotBeMadeFailsTheQuery) {
  fake_->SetConnectError(FirstFailure);
  auto [rows, err] = db_->Query(NumbersQuery);
  ExpectSame(err, FirstFailure);
  EXPECT_EQ(Show(db_->GetStats()), Show({}));

  fake_->SetConnectError(Error());
  Rows again = Query();
  EXPECT_EQ(ReadAll(again), NumberRecords(NumberRows));
  EXPECT_EQ(db_->GetStats().dialed, 1u);
}

struct IdleCase {
  const char* name;
  std::optional<std::size_t> maxIdle;  // none: the default
  // The smaller of the ten connections opened and the limit: 10 under the default of 32, 4 under
  // 4, and 0 under 0.
  std::size_t kept;
};

class IdleTest : public SqlTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleTest, RowsOpenAtOnceHoldOneConnectionEachAndGoBackUpToTheLimit) {
  constexpr std::size_t openCount = 10;
  const IdleCase& c = GetParam();
  if (c.maxIdle) db_->SetMaxIdleConns(*c.maxIdle);

  std::vector<Rows> open;
  for (std::size_t i = 0; i < openCount; ++i) open.push_back(Query());
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = openCount, .dialed = openCount}));
  for (Rows& rows : open) EXPECT_EQ(ReadAll(rows), NumberRecords(NumberRows));
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = c.kept, .idle = c.kept, .dialed = openCount}));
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
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = 2, .idle = 2, .dialed = 5}));
  EXPECT_EQ(fake_->GetCounts().closes, 3u);
}

// A query on a pooled connection meets the faults of a case, as after a
// server that dropped its idle connections. Two connections are idle first:
// a retry must dial a new one rather than try the other idle one, which is
// likely to be just as dead. Fault i fails with the error errs[i].
struct RetryCase {
  const char* name;
  // At most two, since the test has two errors to hand out. The first meets the query, the second
  // its retry.
  std::vector<Fault> faults;
  int wantErr;  // 0: the query succeeds; i: it fails with the error of fault i
  std::size_t retried;
  // Includes the two connections made beforehand, so 3 means that the retry dialed one.
  std::size_t dialed;
  std::size_t open;     // connections left, all idle
  std::size_t queries;  // driver queries for the one query
};

class RetryTest : public SqlTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, OnlyABrokenConnectionBeforeAnyRowIsRetriedOnce) {
  const RetryCase& c = GetParam();
  const std::array errs{FirstFailure, SecondFailure};
  { std::array warm{Query(), Query()}; }
  ASSERT_EQ(Show(db_->GetStats()), Show({.open = 2, .idle = 2, .dialed = 2}));
  for (std::size_t i = 0; i < c.faults.size(); ++i) {
    Fault f = c.faults[i];
    f.err = errs[i];
    fake_->AddFault(std::move(f));
  }

  auto [rows, err] = db_->Query(NumbersQuery);
  if (c.wantErr == 0) {
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(ReadAll(rows), NumberRecords(NumberRows));
  } else {
    ExpectSame(err, errs[c.wantErr - 1]);
    EXPECT_FALSE(rows.Next());
  }
  EXPECT_EQ(Show(db_->GetStats()),
            Show({.open = c.open, .idle = c.open, .dialed = c.dialed, .retried = c.retried}));
  EXPECT_EQ(fake_->GetCounts().queries, 2 + c.queries);
  EXPECT_EQ(fake_->GetCounts().open(), c.open);

  // What is left of the pool serves the next query.
  Rows next = Query();
  EXPECT_EQ(ReadAll(next), NumberRecords(NumberRows));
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
        RetryCase{"NotBrokenAtQuery", {NotBroken(Fault::BreakAtQuery())}, 1, 0, 2, 2, 1},
        RetryCase{"NotBrokenAtFirstRow", {NotBroken(Fault::BreakAtNext(0))}, 1, 0, 2, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct LateFailureCase {
  const char* name;
  // The rows delivered before the failure. At least 1, because a failure at the first row happens
  // inside Query and may be retried; at most numberRows, where the failure takes the place of the
  // normal end.
  std::size_t afterRows;
  bool broken;
};

class LateFailureTest : public SqlTest, public ::testing::WithParamInterface<LateFailureCase> {};

TEST_P(LateFailureTest, AFailureAfterRowsEndsTheRowsAndIsNotRetried) {
  const LateFailureCase& c = GetParam();
  Fault f = Fault::BreakAtNext(c.afterRows);
  f.broken = c.broken;
  f.err = FirstFailure;
  fake_->AddFault(std::move(f));

  Rows rows = Query();
  std::vector<Number> want = NumberRecords(NumberRows);
  want.resize(c.afterRows);
  EXPECT_EQ(ReadAll(rows), want);
  ExpectSame(rows.Err(), FirstFailure);
  EXPECT_FALSE(rows.Next());
  ExpectSame(rows.Err(), FirstFailure);

  const std::size_t kept = c.broken ? 0 : 1;
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = kept, .idle = kept, .dialed = 1}));
  EXPECT_EQ(fake_->GetCounts().queries, 1u);

  // A broken connection was discarded: the next query gets a new one.
  Rows next = Query();
  EXPECT_EQ(ReadAll(next), NumberRecords(NumberRows));
  EXPECT_EQ(db_->GetStats().dialed, 2 - kept);
}

INSTANTIATE_TEST_SUITE_P(Faults, LateFailureTest,
                         ::testing::Values(LateFailureCase{"BrokenAfterOneRow", 1, true},
                                           LateFailureCase{"BrokenAfterTwoRows", 2, true},
                                           LateFailureCase{"BrokenAtTheEnd", 3, true},
                                           LateFailureCase{"NotBrokenAfterOneRow", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::sql
