#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/sync/signal.h"

namespace platform::sync {

// A queue of capacity zero: Send completes only when a receiver has taken
// the item, so a sender never runs ahead of its receivers. Any number of
// senders and receivers.
//
// Each side waits on a condition of its own and every change wakes one
// waiter, the one that can go on: an item on offer wakes one receiver, a
// take wakes the sender whose item it was and one sender waiting for the
// slot. The stop signal costs nothing while items come: a receiver only
// looks at it when it has to wait.
template <class T>
class Handoff final {
 public:
  Handoff() = default;
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Hands item to one receiver, blocking until a receiver has taken it.
  void Send(T item) {
    std::unique_lock lock(mu_);
    slotFree_.wait(lock, [this] { return !slot_; });
    slot_.emplace(std::move(item));
    const std::uint64_t mine = ++sent_;
    offered_.notify_one();
    taken_.wait(lock, [&] { return takenCount_ >= mine; });
  }

  // Waits for whichever comes first, an item or the stop signal: the item,
  // or nothing once stop is given and no item is on offer. An item on offer
  // is taken even when the signal is given as well, so none is lost.
  std::optional<T> Receive(const Signal& stop) {
    std::unique_lock lock(mu_);
    // The wait returns its predicate's value, true when an item came with
    // the signal; the stop token is only made when there is no item yet.
    if (!slot_ && !offered_.wait(lock, stop.Token(), [this] { return slot_.has_value(); })) {
      return std::nullopt;
    }
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++takenCount_;
    taken_.notify_one();
    slotFree_.notify_one();
    return item;
  }

 private:
  std::mutex mu_;
  std::condition_variable slotFree_;     // senders waiting to place an item
  std::condition_variable taken_;        // the sender of the item on offer
  std::condition_variable_any offered_;  // receivers, also woken by the stop signal
  std::optional<T> slot_;
  std::uint64_t sent_ = 0;        // items placed in the slot
  std::uint64_t takenCount_ = 0;  // items received
};

}  // namespace platform::sync
