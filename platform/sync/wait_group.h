#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform::sync {

// A count of running tasks that one can wait on until it reaches zero.
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds n (which may be negative) to the count. A count below zero is a
  // programming error and aborts.
  void Add(std::int64_t n);
  void Done() { Add(-1); }
  // Blocks until the count is zero.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t count_ = 0;
};

}  // namespace platform::sync
