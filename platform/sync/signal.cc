/*
 * Blocks until the signal's stop request, since the predicate of the wait is never true.
 */
#include "platform/sync/signal.h"

#include <condition_variable>
#include <mutex>

namespace platform::sync {

void Signal::Wait() const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, Token(), [] { return false; });
}

}  // namespace platform::sync
