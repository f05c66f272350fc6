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
#include "platform/sql/testkit/fake_driver.h"

namespace platform::sql {
namespace {

using ::testing::IsEmpty;
using testkit::FakeDriver;
using testkit::Fault;
using testkit::Table;

constexpr int threadCount = 10;
constexpr int queryCount = 200;
constexpr int rowCount = 5;

std::string queryOf(int thread) { return fmt::format("SELECT n, tag FROM t{}", thread); }
std::int64_t numberOf(int thread, int row) { return thread * 1000 + row; }
std::string tagOf(int thread, int row) { return fmt::format("t{}-r{}", thread, row); }

// Runs thread t's queries, half of them single-row; the number of rows that
// did not read as scripted.
int runQueries(DB& db, int t) {
  const std::string query = queryOf(t);
  int wrong = 0;
  for (int q = 0; q < queryCount; ++q) {
    std::int64_t n = 0;
    std::string tag;
    std::array targets{Target::Of(n), Target::Of(tag)};
    if (q % 2 == 1) {
      Error err = db.QueryRow(query).Scan(targets);
      wrong += err || n != numberOf(t, 0) || tag != tagOf(t, 0);
      continue;
    }
    auto [rows, err] = db.Query(query);
    int row = 0;
    for (; !err && rows.Next(); ++row) {
      wrong += rows.Scan(targets) || n != numberOf(t, row) || tag != tagOf(t, row);
    }
    wrong += err || rows.Err() || row != rowCount;
  }
  return wrong;
}

// Runs the queries of every thread at once, each on a thread of its own.
void runAllAtOnce(DB& db) {
  std::array<int, threadCount> wrong{};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&db, &wrong, t] { wrong[t] = runQueries(db, t); });
    }
  }
  for (int t = 0; t < threadCount; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Each thread's table of rowCount rows.
void scriptTables(FakeDriver& fake) {
  for (int t = 0; t < threadCount; ++t) {
    std::vector<std::string> tags;  // the rows view them until Script copies them
    for (int r = 0; r < rowCount; ++r) tags.push_back(tagOf(t, r));
    Table table{{"n", "tag"}, {}};
    for (int r = 0; r < rowCount; ++r) {
      table.rows.push_back({Value::Int(numberOf(t, r)), Value::Text(tags[r])});
    }
    fake.Script(queryOf(t), std::move(table));
  }
}

TEST(SqlConcurrencyTest, ThreadsShareOnePoolAndLeakNothing) {
  auto fake = FakeDriver::Register("fake-SqlConcurrencyTest");
  scriptTables(*fake);
  for (int t = 0; t < threadCount; ++t) {
    // One broken connection per thread, so that discards and retries race
    // with the other threads' reuse.
    Fault f = Fault::BreakAtNext(0);
    f.query = queryOf(t);
    fake->AddFault(std::move(f));
  }
  auto [db, err] = Open("fake-SqlConcurrencyTest", "any");
  ASSERT_FALSE(err) << err.Text();

  runAllAtOnce(*db);

  const DB::Stats s = db->GetStats();
  const FakeDriver::Counts counts = fake->GetCounts();
  EXPECT_EQ(s.retried, std::size_t{threadCount});
  EXPECT_EQ(s.idle, s.open);
  EXPECT_EQ(s.open, s.dialed - threadCount);  // all but the broken ones kept
  // A thread holds one connection at a time, so the pool never needs more.
  EXPECT_LE(s.open, std::size_t{threadCount});
  EXPECT_EQ(counts.connects, s.dialed);
  EXPECT_EQ(counts.open(), s.open);
  EXPECT_EQ(counts.queries, std::size_t{threadCount * queryCount + threadCount});
  EXPECT_THAT(fake->Misuses(), IsEmpty());

  db.reset();
  EXPECT_EQ(fake->GetCounts().open(), 0u);
}

// A server that takes three connections: the threads beyond them wait for
// one of the pool's, and every query is served.
TEST(SqlConcurrencyTest, ThreadsBeyondTheServersLimitWaitTheirTurn) {
  constexpr std::size_t connectionLimit = 3;
  auto fake = FakeDriver::Register("fake-SqlConcurrencyTest-limit");
  scriptTables(*fake);
  fake->SetConnectionLimit(connectionLimit);
  auto [db, err] = Open("fake-SqlConcurrencyTest-limit", "any");
  ASSERT_FALSE(err) << err.Text();
  // One idle at most, so that connections also close as they come back
  // and waiting threads connect anew, besides taking the ones given back.
  db->SetMaxIdleConns(1);

  runAllAtOnce(*db);

  const DB::Stats s = db->GetStats();
  const FakeDriver::Counts counts = fake->GetCounts();
  EXPECT_EQ(s.retried, 0u);
  EXPECT_LE(s.open, 1u);
  EXPECT_EQ(counts.connects, s.dialed);
  EXPECT_EQ(counts.open(), s.open);
  EXPECT_EQ(counts.queries, std::size_t{threadCount * queryCount});
  EXPECT_THAT(fake->Misuses(), IsEmpty());
}

}  // namespace
}  // namespace platform::sql
