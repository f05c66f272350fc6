#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::sync {

// Something that waits on a signal among other things (a queue's receivers)
// and must be woken when the signal is given.
class Waker {
 public:
  virtual void Wake() = 0;

 protected:
  ~Waker() = default;
};

// A one-shot signal: once given it stays given, and everyone waiting for it,
// now or later, sees it.
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Gives the signal; giving it again does nothing.
  void Give();
  [[nodiscard]] bool Given() const { return given_.load(std::memory_order_acquire); }
  // Blocks until the signal is given.
  void Wait();

  // Wakes w when the signal is given, until the matching Unwatch(w); once
  // Unwatch returns, w is not touched again. Watches of one waker count: it
  // stays watched until each one is ended.
  void Watch(Waker& w);
  void Unwatch(Waker& w);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> given_{false};
  std::vector<Waker*> watchers_;
};

}  // namespace platform::sync
