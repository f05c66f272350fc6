#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "kest/core/core.h"
#include "kest/mysql/mysql.h"
#include "kest/oracle/oracle.h"
#include "platform/reflect/format.h"

namespace kest {
namespace {

using platform::reflect::Any;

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
  constexpr int kThreads = 16;
  constexpr int kRounds = 300;
  std::barrier roundStart(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r) {
          const std::string text = fmt::format("SELECT {} FROM t WHERE b IN (?)", r);
          roundStart.arrive_and_wait();
          (void)core.AdaptQuery(text, {std::vector<int>{1}});
        }
      });
    }
  }
  EXPECT_EQ(dialect.analysed.load(), kRounds);
  EXPECT_EQ(core.CachedQueryCount(), static_cast<std::size_t>(kRounds));
}

// Many threads that meet a new text at the same moment leave one cache
// entry, all get the same analysis, and all see the same final text.
TEST(CoreConcurrencyTest, SameNewTextFromManyThreads) {
  for (const Driver* driver : {static_cast<const Driver*>(&mysql::Instance()),
                               static_cast<const Driver*>(&oracle::Instance())}) {
    Core core(*driver);
    constexpr int kThreads = 16;
    constexpr int kCalls = 200;
    const std::string text = "SELECT a FROM t WHERE b = ? AND c IN (?) LIMIT 10";
    std::vector<const parsedQuery*> seen(kThreads);
    std::vector<std::string> finals(kThreads);
    std::vector<std::string> args(kThreads);
    std::latch start(kThreads);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          seen[t] = &core.getCachedParsedQuery(text);
          for (int i = 0; i < kCalls; ++i) {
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
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(seen[t], seen[0]);
      EXPECT_EQ(finals[t], finals[0]);
      EXPECT_EQ(args[t], fmt::format("[{} {} {}]", t, kCalls - 1, t));
    }
    EXPECT_EQ(finals[0], driver == &mysql::Instance()
                             ? "SELECT a FROM t WHERE b = ? AND c IN (?, ?) LIMIT 10"
                             : "SELECT a FROM t WHERE b = :1 AND c IN (:2, :3) FETCH NEXT 10 "
                               "ROWS ONLY");
  }
}

}  // namespace
}  // namespace kest
