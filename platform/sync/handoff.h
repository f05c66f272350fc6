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
template <class T>
class Handoff final : private Waker {
 public:
  Handoff() = default;
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Hands item to one receiver, blocking until a receiver has taken it.
  void Send(T item) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !slot_; });
    slot_.emplace(std::move(item));
    const std::uint64_t mine = ++sent_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ >= mine; });
  }

  // Waits for whichever comes first, an item or the stop signal: the item,
  // or nothing once stop is given and no item is on offer. An item on offer
  // is taken even when the signal is given as well, so none is lost.
  std::optional<T> Receive(Signal& stop) {
    // Watched for the length of this wait only, and before the first look at
    // the signal, so that no wake-up is lost and neither object has to
    // outlive the other.
    stop.Watch(*this);
    std::optional<T> item = take(stop);
    stop.Unwatch(*this);
    return item;
  }

 private:
  std::optional<T> take(const Signal& stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_ || stop.Given(); });
    if (!slot_) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return item;
  }

  void Wake() override {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  std::uint64_t sent_ = 0;   // items placed in the slot
  std::uint64_t taken_ = 0;  // items received
};

}  // namespace platform::sync
