#pragma once

#include <array>
#include <cstddef>
#include <shared_mutex>

namespace platform::sync {

// A read-write lock for data that is read far more often than written. A
// reader takes the lock of its own thread's shard, so readers on different
// threads do not write to one shared reader count; a writer takes every
// shard in order and so excludes all readers. Meets the SharedMutex
// requirements: use it with std::shared_lock and std::unique_lock. A thread
// must release a shared lock on the thread that took it.
class ShardedSharedMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();

  void lock_shared() { shards_[threadShard()].mutex.lock_shared(); }
  bool try_lock_shared() { return shards_[threadShard()].mutex.try_lock_shared(); }
  void unlock_shared() { shards_[threadShard()].mutex.unlock_shared(); }

 private:
  static constexpr std::size_t shardCount = 16;
  struct alignas(64) Shard {  // one cache line each, so shards do not share one
    std::shared_mutex mutex;
  };

  // The calling thread's shard: fixed for the thread's life.
  static std::size_t threadShard();

  std::array<Shard, shardCount> shards_;
};

}  // namespace platform::sync
