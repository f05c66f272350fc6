/*
 * Queries one shared database handle from ten threads and compares every row with values computed
 * from its key. The table is filled first, the threads are joined next, and only then are the
 * failure count, the query cache and the pool counters read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kest/db/db.h"
#include "kest/db/db_internal.h"
#include "platform/reflect/record.h"
#include "platform/sql/mariadb/mariadb.h"
#include "platform/sql/testkit/testkit.h"

namespace db_concurrency_test {

struct Measure {
  std::int64_t Time = 0;
  double Value = 0;
};
REFLECT_RECORD(Measure, REFLECT_FIELD(Time, R"(json:"tm")"),
               REFLECT_FIELD(Value, R"(json:"value")"));

// Ten threads read side by side through one handle, as the export's writers
// do: each gets exactly its own rows, and the pool serves them without
// reconnecting per query.
TEST(DbConcurrencyTest, TenThreadsListQueryOnOneHandle) {
  platform::sql::mariadb::Register();
  platform::sql::testkit::TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  // The 5000 rows split evenly into 500 per metric. Row 7 gets metric 7 and value 1.75; quarters
  // are exact in a double, so the threads can compare with ==.
  tdb.ExecAll({
      "CREATE TABLE measures (metric BIGINT, tm BIGINT, value DOUBLE, PRIMARY KEY (metric, tm))",
      "INSERT INTO measures SELECT s.seq % 10, s.seq, s.seq / 4 FROM seq_1_to_5000 s",
  });
  auto [db, err] = kest::Open("mysql", tdb.DSN());
  ASSERT_FALSE(err) << err.Text();

  constexpr int threadCount = 10;
  constexpr int rounds = 30;
  std::atomic<int> failures{0};
  {
    // Leaving this block destroys the jthreads, which joins them; without it the counters below
    // would be read while queries still run.
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < rounds; ++r) {
          std::vector<Measure> ms;
          platform::Error e = db->ListQuery(
              &ms, "SELECT tm, value FROM measures WHERE metric IN (?) AND tm > ? ORDER BY tm",
              {std::vector<int>{t}, r});
          bool ok = !e && !ms.empty();
          for (const Measure& m : ms)
            ok = ok && m.Time % 10 == t && m.Time > r && m.Value == m.Time / 4.0;
          std::int64_t count = 0;
          auto [found, oerr] =
              db->OneQuery(&count, "SELECT COUNT(*) FROM measures WHERE metric = ?", {t});
          ok = ok && found && !oerr && count == 500;
          if (!ok) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  // The 600 calls share two texts and differ only in their arguments, so two entries are expected.
  EXPECT_EQ(kest::internal::coreOf(*db).CachedQueryCount(), 2u);
  auto stats = kest::internal::poolOf(*db).GetStats();
  // A thread runs one query at a time and so needs at most one connection.
  EXPECT_LE(stats.dialed, static_cast<std::size_t>(threadCount));
  EXPECT_EQ(stats.open, stats.idle) << "every connection is back in the pool";
}

}  // namespace db_concurrency_test
