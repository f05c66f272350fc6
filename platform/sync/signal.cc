#include "platform/sync/signal.h"

#include <algorithm>

namespace platform::sync {

void Signal::Give() {
  std::lock_guard lock(mu_);
  if (given_.exchange(true, std::memory_order_acq_rel)) return;
  cv_.notify_all();
  // Under mu_, so that Unwatch cannot return while its waker is being woken.
  for (Waker* w : watchers_) w->Wake();
}

void Signal::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return Given(); });
}

void Signal::Watch(Waker& w) {
  std::lock_guard lock(mu_);
  watchers_.push_back(&w);
}

void Signal::Unwatch(Waker& w) {
  std::lock_guard lock(mu_);
  auto it = std::find(watchers_.begin(), watchers_.end(), &w);
  if (it != watchers_.end()) watchers_.erase(it);
}

}  // namespace platform::sync
