#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/sql/sql.h"
#include "platform/sql/testing/fake_driver.h"

namespace platform::sql {
namespace {

using testing::FakeDriver;
using testing::Fault;
using ::testing::IsEmpty;
using testing::Table;

constexpr int kThreads = 10;
constexpr int kQueries = 200;
constexpr int kRows = 5;

std::string QueryOf(int thread) { return fmt::format("SELECT n, tag FROM t{}", thread); }
std::int64_t NumberOf(int thread, int row) { return thread * 1000 + row; }
std::string TagOf(int thread, int row) { return fmt::format("t{}-r{}", thread, row); }

// Runs thread t's queries, half of them single-row; the number of rows that
// did not read as scripted.
int RunQueries(DB& db, int t) {
  const std::string query = QueryOf(t);
  int wrong = 0;
  for (int q = 0; q < kQueries; ++q) {
    std::int64_t n = 0;
    std::string tag;
    std::array targets{Target::Of(n), Target::Of(tag)};
    if (q % 2 == 1) {
      Error err = db.QueryRow(query).Scan(targets);
      wrong += err || n != NumberOf(t, 0) || tag != TagOf(t, 0);
      continue;
    }
    auto [rows, err] = db.Query(query);
    int row = 0;
    for (; !err && rows.Next(); ++row) {
      wrong += rows.Scan(targets) || n != NumberOf(t, row) || tag != TagOf(t, row);
    }
    wrong += err || rows.Err() || row != kRows;
  }
  return wrong;
}

// Runs the queries of every thread at once, each on a thread of its own.
void RunAllAtOnce(DB& db) {
  std::array<int, kThreads> wrong{};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&db, &wrong, t] { wrong[t] = RunQueries(db, t); });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Each thread's table of kRows rows.
void ScriptTables(FakeDriver& fake) {
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::string> tags;  // the rows view them until Script copies them
    for (int r = 0; r < kRows; ++r) tags.push_back(TagOf(t, r));
    Table table{{"n", "tag"}, {}};
    for (int r = 0; r < kRows; ++r) {
      table.rows.push_back({Value::Int(NumberOf(t, r)), Value::Text(tags[r])});
    }
    fake.Script(QueryOf(t), std::move(table));
  }
}

TEST(SqlConcurrencyTest, ThreadsShareOnePoolAndLeakNothing) {
  auto fake = FakeDriver::Register("fake-SqlConcurrencyTest");
  ScriptTables(*fake);
  for (int t = 0; t < kThreads; ++t) {
    // One broken connection per thread, so that discards and retries race
    // with the other threads' reuse.
    Fault f = Fault::BreakAtNext(0);
    f.query = QueryOf(t);
    fake->AddFault(std::move(f));
  }
  auto [db, err] = Open("fake-SqlConcurrencyTest", "any");
  ASSERT_FALSE(err) << err.Text();

  RunAllAtOnce(*db);

  const DB::Stats s = db->GetStats();
  const FakeDriver::Counts counts = fake->GetCounts();
  EXPECT_EQ(s.retried, std::size_t{kThreads});
  EXPECT_EQ(s.idle, s.open);
  EXPECT_EQ(s.open, s.dialed - kThreads);  // all but the broken ones kept
  // A thread holds one connection at a time, so the pool never needs more.
  EXPECT_LE(s.open, std::size_t{kThreads});
  EXPECT_EQ(counts.connects, s.dialed);
  EXPECT_EQ(counts.open(), s.open);
  EXPECT_EQ(counts.queries, std::size_t{kThreads * kQueries + kThreads});
  EXPECT_THAT(fake->Misuses(), IsEmpty());

  db.reset();
  EXPECT_EQ(fake->GetCounts().open(), 0u);
}

// A server that takes three connections: the threads beyond them wait for
// one of the pool's, and every query is served.
TEST(SqlConcurrencyTest, ThreadsBeyondTheServersLimitWaitTheirTurn) {
  constexpr std::size_t kLimit = 3;
  auto fake = FakeDriver::Register("fake-SqlConcurrencyTest-limit");
  ScriptTables(*fake);
  fake->SetConnectionLimit(kLimit);
  auto [db, err] = Open("fake-SqlConcurrencyTest-limit", "any");
  ASSERT_FALSE(err) << err.Text();
  // One idle at most, so that connections also close as they come back
  // and waiting threads connect anew, besides taking the ones given back.
  db->SetMaxIdleConns(1);

  RunAllAtOnce(*db);

  const DB::Stats s = db->GetStats();
  const FakeDriver::Counts counts = fake->GetCounts();
  EXPECT_EQ(s.retried, 0u);
  EXPECT_LE(s.open, 1u);
  EXPECT_EQ(counts.connects, s.dialed);
  EXPECT_EQ(counts.open(), s.open);
  EXPECT_EQ(counts.queries, std::size_t{kThreads * kQueries});
  EXPECT_THAT(fake->Misuses(), IsEmpty());
}

}  // namespace
}  // namespace platform::sql
