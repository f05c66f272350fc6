// The pool at its limit of connections: who waits, who fails, who connects
// again.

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

using testkit::ErrConnectionLimit;
using testkit::ExpectSame;
using testkit::Fault;
using testkit::FirstFailure;
using testkit::Number;
using testkit::NumberRecords;
using testkit::NumberRows;
using testkit::NumbersQuery;
using testkit::ReadAll;
using testkit::SecondFailure;
using testkit::Show;
using testkit::SqlTest;
using namespace std::chrono_literals;

struct Elsewhere {
  Error err;
  std::vector<Number> numbers;
};

std::future<Elsewhere> queryElsewhere(std::shared_ptr<DB> db) {
  return std::async(std::launch::async, [db] {
    Elsewhere e;
    auto [rows, err] = db->Query(NumbersQuery);
    e.err = err;
    if (!err) e.numbers = ReadAll(rows);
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
    f.err = FirstFailure;
    fake_->AddFault(std::move(f));
  }
  Rows held = Query();
  auto pending = queryElsewhere(db_);
  ASSERT_TRUE(AwaitWait(pending));

  std::vector<Number> want = NumberRecords(NumberRows);
  if (c.heldBreaks) want.resize(1);
  EXPECT_EQ(ReadAll(held), want);
  ExpectSame(held.Err(), c.heldBreaks ? FirstFailure : Error());
  const Elsewhere got = Await(pending);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.numbers, NumberRecords(NumberRows));
  EXPECT_EQ(Show(db_->GetStats()),
            Show({.open = 1, .idle = 1, .dialed = c.dialed, .retried = 0, .waited = 1}));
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
  ExpectSame(got.err, c.want);
  const std::size_t open = c.holdOne ? 1 : 0;
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = open, .dialed = open}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWaitTest,
    ::testing::Values(NoWaitCase{"LimitWithNoneOpen", false, 0, Error(), ErrConnectionLimit},
                      NoWaitCase{"OtherErrorWithOneOpen", true, std::nullopt, FirstFailure, FirstFailure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LimitTest, ClosingThePoolEndsTheWait) {
  fake_->SetConnectionLimit(1);
  Rows held = Query();
  auto pending = queryElsewhere(db_);
  ASSERT_TRUE(AwaitWait(pending));
  db_->Close();
  ExpectSame(Await(pending).err, ErrDBClosed);
  EXPECT_EQ(ReadAll(held), NumberRecords(NumberRows));
  EXPECT_EQ(Show(db_->GetStats()), Show({.dialed = 1, .waited = 1}));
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
  f.err = FirstFailure;
  fake_->AddFault(std::move(f));
  Rows held = Query();
  std::vector<std::future<Elsewhere>> pending;
  for (int i = 0; i < 3; ++i) pending.push_back(queryElsewhere(db_));
  ASSERT_TRUE(AwaitWaits(pending));

  fake_->SetConnectError(c.connectErr);
  EXPECT_EQ(ReadAll(held).size(), 1u);
  ExpectSame(held.Err(), FirstFailure);
  for (auto& p : pending) {
    const Elsewhere got = Await(p);
    ExpectSame(got.err, c.connectErr);
    EXPECT_EQ(got.numbers, c.connectErr ? std::vector<Number>{} : NumberRecords(NumberRows));
  }
  EXPECT_EQ(db_->GetStats().open, c.connectErr ? 0u : 1u);
  EXPECT_EQ(fake_->GetCounts().connects, c.connectErr ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Server, LastBreakTest,
                         ::testing::Values(LastBreakCase{"Gone", SecondFailure},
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
  auto [rows, err] = db_->Query(NumbersQuery);
  ExpectSame(err, c.want);
  EXPECT_EQ(ReadAll(rows), c.want ? std::vector<Number>{} : NumberRecords(NumberRows));
  const std::size_t dialed = c.want ? 1 : 2;
  EXPECT_EQ(Show(db_->GetStats()),
            Show({.open = dialed - 1, .idle = dialed - 1, .dialed = dialed, .retried = 1}));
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
  auto [rows, err] = db_->Query(NumbersQuery);
  ExpectSame(err, ErrConnectionLimit);
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = 1, .dialed = 1, .waited = 1}));
  EXPECT_EQ(ReadAll(held), NumberRecords(NumberRows));
}

}  // namespace
}  // namespace platform::sql
