#include "platform/sync/sharded_shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace platform::sync {
namespace {

// Readers on more threads than there are shards hold the lock at the same
// time: each waits, lock held, until all of them have it.
TEST(ShardedSharedMutexTest, ReadersShare) {
  ShardedSharedMutex mu;
  constexpr int readerCount = 40;
  std::latch allInside(readerCount);
  std::vector<std::jthread> readers;
  for (int i = 0; i < readerCount; ++i) {
    readers.emplace_back([&] {
      std::shared_lock lock(mu);
      allInside.arrive_and_wait();
    });
  }
}

TEST(ShardedSharedMutexTest, WriterExcludesReadersAndWriters) {
  ShardedSharedMutex mu;
  {
    std::unique_lock writer(mu);
    std::jthread other([&] {
      EXPECT_FALSE(mu.try_lock_shared());
      EXPECT_FALSE(mu.try_lock());
    });
  }
  std::latch readerIn(1), checked(1);
  std::jthread reader([&] {
    std::shared_lock lock(mu);
    readerIn.count_down();
    checked.wait();
  });
  readerIn.wait();
  EXPECT_FALSE(mu.try_lock());  // fails on the reader's shard, releasing the ones taken
  checked.count_down();
  reader.join();
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

// Writers change two values together; a reader must never see them differ.
TEST(ShardedSharedMutexTest, ReadersSeeWritesWhole) {
  ShardedSharedMutex mu;
  long a = 0, b = 0;
  std::atomic<int> torn{0};
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < 2; ++w) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          std::unique_lock lock(mu);
          ++a;
          ++b;
        }
      });
    }
    for (int r = 0; r < 8; ++r) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          std::shared_lock lock(mu);
          if (a != b) torn.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 4000);
  EXPECT_EQ(b, 4000);
}

}  // namespace
}  // namespace platform::sync
