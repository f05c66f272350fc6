/*
 * Takes the exclusive lock by locking every shard's mutex, in index order, so that two callers of
 * lock cannot deadlock.
 */
#include "platform/sync/sharded_shared_mutex.h"

#include <atomic>

namespace platform::sync {

std::size_t ShardedSharedMutex::threadShard() {
  // Threads draw numbers in turn at their first call, which spreads them over the shards, and keep
  // their shard.
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t shard = next.fetch_add(1, std::memory_order_relaxed) % shardCount;
  return shard;
}

void ShardedSharedMutex::lock() {
  for (Shard& s : shards_) s.mutex.lock();
}

bool ShardedSharedMutex::try_lock() {
  for (std::size_t i = 0; i < shardCount; ++i) {
    if (!shards_[i].mutex.try_lock()) {
      while (i > 0) shards_[--i].mutex.unlock();
      return false;
    }
  }
  return true;
}

void ShardedSharedMutex::unlock() {
  for (std::size_t i = shardCount; i > 0; --i) shards_[i - 1].mutex.unlock();
}

}  // namespace platform::sync
