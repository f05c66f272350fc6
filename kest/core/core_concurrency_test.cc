#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kest/core/core.h"
#include "kest/core/select.h"
#include "kest/mysql/mysql.h"
#include "kest/oracle/oracle.h"
#include "platform/reflect/format.h"
#include "platform/reflect/record.h"

namespace core_concurrency_test {

struct Customer {
  std::int64_t CustomerID = 0;
  std::string Name;
};
REFLECT_RECORD(Customer, REFLECT_FIELD(CustomerID, R"(kest:"table=customers;pk")"),
               REFLECT_FIELD(Name, ""));

struct Order {
  std::int64_t ID = 0;
  Customer Buyer;
};
REFLECT_RECORD(Order, REFLECT_FIELD(ID, R"(kest:"table=orders;pk")"), REFLECT_FIELD(Buyer, ""));

}  // namespace core_concurrency_test

namespace kest::internal {
namespace {

using platform::reflect::Any;
using platform::reflect::TypeOf;

// The MySQL dialect, counting how often a text is analysed.
class CountingDialect final : public Driver {
 public:
  std::string AdaptLimitClause(std::string_view query) const override {
    analysed.fetch_add(1);
    return mysql::Instance().AdaptLimitClause(query);
  }
  std::string JoinSelectQuery(std::span<const std::string> sliced) const override {
    return mysql::Instance().JoinSelectQuery(sliced);
  }
  platform::Result<ModifiedQuery> ModifySelectQuery(std::span<const std::string> sliced,
                                                    std::span<const Any> args) const override {
    return mysql::Instance().ModifySelectQuery(sliced, args);
  }
  mutable std::atomic<int> analysed{0};
};

// Round after round, all threads meet a new text at once; each text is
// analysed exactly once however many threads missed it in the cache.
TEST(CoreConcurrencyTest, NewTextIsAnalysedOnce) {
  CountingDialect dialect;
  Core core(dialect);
  constexpr int threadCount = 16;
  constexpr int rounds = 300;
  std::barrier roundStart(threadCount);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&] {
        for (int r = 0; r < rounds; ++r) {
          const std::string text = fmt::format("SELECT {} FROM t WHERE b IN (?)", r);
          roundStart.arrive_and_wait();
          (void)core.AdaptQuery(text, {std::vector<int>{1}});
        }
      });
    }
  }
  EXPECT_EQ(dialect.analysed.load(), rounds);
  EXPECT_EQ(core.CachedQueryCount(), static_cast<std::size_t>(rounds));
}

// Many threads that meet a new text at the same moment leave one cache
// entry, all get the same analysis, and all see the same final text.
TEST(CoreConcurrencyTest, SameNewTextFromManyThreads) {
  for (const Driver* driver : {static_cast<const Driver*>(&mysql::Instance()),
                               static_cast<const Driver*>(&oracle::Instance())}) {
    Core core(*driver);
    constexpr int threadCount = 16;
    constexpr int calls = 200;
    const std::string text = "SELECT a FROM t WHERE b = ? AND c IN (?) LIMIT 10";
    std::vector<const parsedQuery*> seen(threadCount);
    std::vector<std::string> finals(threadCount);
    std::vector<std::string> args(threadCount);
    std::latch start(threadCount);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          seen[t] = &core.getCachedParsedQuery(text);
          for (int i = 0; i < calls; ++i) {
            auto [adapted, err] = core.AdaptQuery(text, {t, std::vector<int>{i, t}});
            if (err) return;
            finals[t] = std::string(adapted.Query());
            args[t] = platform::reflect::FormatList(adapted.Args);
            // Other texts, new and repeated, interleave with the shared one.
            (void)core.AdaptQuery(fmt::format("SELECT {}", i % 7), {});
          }
        });
      }
    }
    EXPECT_EQ(core.CachedQueryCount(), 8u);
    for (int t = 0; t < threadCount; ++t) {
      EXPECT_EQ(seen[t], seen[0]);
      EXPECT_EQ(finals[t], finals[0]);
      EXPECT_EQ(args[t], fmt::format("[{} {} {}]", t, calls - 1, t));
    }
    EXPECT_EQ(finals[0], driver == &mysql::Instance()
                             ? "SELECT a FROM t WHERE b = ? AND c IN (?, ?) LIMIT 10"
                             : "SELECT a FROM t WHERE b = :1 AND c IN (:2, :3) FETCH NEXT 10 "
                               "ROWS ONLY");
  }
}

// Round after round, all threads ask a new Core for the same plan at once,
// while texts go through the same Core: one plan is built (the dialect
// rewrites one by-key text) and every thread gets it.
TEST(CoreConcurrencyTest, SameNewRecordTypeFromManyThreads) {
  constexpr int threadCount = 8;
  constexpr int rounds = 100;
  std::vector<std::unique_ptr<CountingDialect>> dialects;
  std::vector<std::unique_ptr<Core>> cores;
  for (int r = 0; r < rounds; ++r) {
    dialects.push_back(std::make_unique<CountingDialect>());
    cores.push_back(std::make_unique<Core>(*dialects.back()));
  }
  std::vector<std::vector<const selectStruct*>> seen(rounds,
                                                     std::vector<const selectStruct*>(threadCount));
  std::barrier roundStart(threadCount);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < rounds; ++r) {
          roundStart.arrive_and_wait();
          if (t % 2 == 0) (void)cores[r]->AdaptQuery("SELECT 1", {});
          auto [plan, err] =
              cores[r]->getCachedSelectStruct(TypeOf<core_concurrency_test::Order>());
          seen[r][t] = err ? nullptr : plan;
        }
      });
    }
  }
  for (int r = 0; r < rounds; ++r) {
    SCOPED_TRACE(r);
    EXPECT_NE(seen[r][0], nullptr);
    for (int t = 1; t < threadCount; ++t) EXPECT_EQ(seen[r][t], seen[r][0]);
    EXPECT_EQ(cores[r]->CachedSelectCount(), 1u);
    // One analysis of "SELECT 1" and one rewrite of the by-key text.
    EXPECT_EQ(dialects[r]->analysed.load(), 2);
  }
  EXPECT_EQ(seen[0][0]->ByPrimaryKeyQuery,
            "SELECT orders.ID, customers.CustomerID, customers.Name FROM orders\n"
            "\tINNER JOIN customers ON orders.CustomerID=customers.CustomerID WHERE orders.ID=?");
}

}  // namespace
}  // namespace kest::internal
