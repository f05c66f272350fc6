/*
 * Keeps a mutex-guarded count; an Add that brings it to zero wakes every waiter, and Wait returns
 * at once on zero.
 */
#include "platform/sync/wait_group.h"

#include <cstdio>
#include <cstdlib>

namespace platform::sync {

void WaitGroup::Add(std::int64_t n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (count_ < 0) {
    std::fputs("sync: negative WaitGroup counter\n", stderr);
    std::abort();
  }
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return count_ == 0; });
}

}  // namespace platform::sync
