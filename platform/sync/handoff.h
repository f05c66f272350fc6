#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/sync/signal.h"

namespace platform::sync {

// A queue of capacity zero: Send completes only when a receiver has taken
// the item, so a sender never runs ahead of its receivers. Any number of
// senders and receivers. Destroy it only once no call is in progress (join
// the threads that use it first).
//
// Every receive of one queue names the same stop signal; a receive with
// another one aborts.
//
// Every change wakes only a party that can go on, and only when one sleeps:
// an item on offer wakes one receiver, a take wakes the senders whose items
// wait to be taken (one, unless several senders share the queue) and one
// sender waiting for the slot. Either side spins a little before it
// sleeps, since a wake-up costs far more than the hand-over. The stop signal
// stays off the path of an item: the queue asks it once, when a receiver
// first has to wait, to wake the sleeping receivers when it is given, and a
// receiver reads its flag only while it waits.
template <class T>
class Handoff final {
 public:
  Handoff() = default;
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Hands item to one receiver, blocking until a receiver has taken it.
  void Send(T item) {
    std::unique_lock lock = locked();
    ++waitingSenders_;
    slotFree_.wait(lock, [this] { return !slot_; });
    --waitingSenders_;
    slot_.emplace(std::move(item));
    offering_.store(true, std::memory_order_release);
    const std::uint64_t mine = ++sent_;
    // A receiver that spins takes the item sooner than one that is woken.
    const bool wake = sleepingReceivers_ > 0 && spinningReceivers_.load() == 0;
    lock.unlock();
    if (wake) offered_.notify_one();
    if (spinUntil([&] { return taken_.load(std::memory_order_acquire) >= mine; }, senderSpin)) {
      return;
    }
    lock = locked();
    ++sleepingSenders_;
    takenCv_.wait(lock, [&] { return taken_.load(std::memory_order_relaxed) >= mine; });
    --sleepingSenders_;
  }

  // Waits for whichever comes first, an item or the stop signal: the item,
  // or nothing once stop is given and no item is on offer. An item on offer
  // is taken even when the signal is given as well, so none is lost.
  std::optional<T> Receive(const Signal& stop) {
    // An item is claimed first, whether it came with the signal or not, so
    // none is lost.
    bool claimed = false;
    spinningReceivers_.fetch_add(1);
    (void)spinUntil([&] { return (claimed = claim()) || stop.Given(); }, receiverSpin);
    // Before the lock: a sender that saw this receiver spin left the item
    // for it, and it looks under the lock before it sleeps.
    spinningReceivers_.fetch_sub(1);
    std::unique_lock lock = locked();
    if (!claimed && !(claimed = claim())) {
      watch(stop, lock);
      ++sleepingReceivers_;
      offered_.wait(lock, [&] { return (claimed = claim()) || stop.Given(); });
      --sleepingReceivers_;
      if (!claimed) return std::nullopt;
    }
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    taken_.fetch_add(1, std::memory_order_release);
    if (waitingSenders_ > 0) slotFree_.notify_one();
    if (sleepingSenders_ > 0) takenCv_.notify_all();
    return item;
  }

 private:
  // Makes the item on offer this receiver's: of the receivers that spin and
  // those that wake, exactly one gets it. The slot is read under the lock
  // afterwards; only the claimer empties it.
  bool claim() {
    bool offered = true;
    return offering_.load(std::memory_order_relaxed) &&
           offering_.compare_exchange_strong(offered, false, std::memory_order_acquire);
  }

  // The lock, taken after a short spin: the other side holds it for a few
  // instructions only, less than sleeping on it would cost.
  std::unique_lock<std::mutex> locked() {
    for (int i = 0; i < lockSpins; i++) {
      if (mu_.try_lock()) return std::unique_lock(mu_, std::adopt_lock);
      pause();
    }
    return std::unique_lock(mu_);
  }

  // Whether done() comes true within a short spin. A party about to be
  // served mostly is within a few microseconds, far less than a sleep and
  // a wake-up cost it (the more so on a virtual machine, whose idle
  // processors take long to wake).
  template <class Done>
  static bool spinUntil(Done done, std::chrono::microseconds spin) {
    const auto until = std::chrono::steady_clock::now() + spin;
    for (int i = 1;; i++) {
      if (done()) return true;
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
      pause();
    }
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  // A receiver is served within microseconds when a sender is at work. A
  // sender spins longer: it is the one party every hand-over goes through,
  // and on a busy machine a sleeping sender waits for a processor long after
  // its wake-up, while every receiver that comes meanwhile waits for it.
  static constexpr std::chrono::microseconds receiverSpin{50};
  static constexpr std::chrono::microseconds senderSpin{1000};
  static constexpr int lockSpins = 1000;

  // Wakes every sleeping receiver; run by the thread that gives the signal.
  struct wakeReceivers {
    Handoff* queue;
    void operator()() const noexcept {
      std::lock_guard lock(queue->mu_);
      queue->offered_.notify_all();
    }
  };

  // Has the signal wake the receivers from now on. The lock is let go while
  // the wake-up is set up, once, since a signal given already wakes at once.
  void watch(const Signal& stop, std::unique_lock<std::mutex>& lock) {
    if (watched_ == &stop) return;
    lock.unlock();
    std::call_once(watchOnce_, [&] {
      onStop_.emplace(stop.Token(), wakeReceivers{this});
      std::lock_guard relock(mu_);
      watched_ = &stop;
    });
    lock.lock();
    if (watched_ != &stop) {
      std::fputs("platform::sync::Handoff: a receive with a second stop signal\n", stderr);
      std::abort();
    }
  }

  std::mutex mu_;
  std::condition_variable slotFree_;  // senders waiting to place an item
  std::condition_variable offered_;   // receivers, also woken by the stop signal
  std::condition_variable takenCv_;   // senders whose items are not taken yet
  std::optional<T> slot_;
  std::uint64_t sent_ = 0;  // items placed in the slot
  int waitingSenders_ = 0;
  int sleepingReceivers_ = 0;
  int sleepingSenders_ = 0;
  std::atomic<int> spinningReceivers_{0};
  std::atomic<bool> offering_{false};    // the slot holds an item nobody has claimed
  std::atomic<std::uint64_t> taken_{0};  // items received; senders spin on it
  const Signal* watched_ = nullptr;      // the signal that wakes the receivers
  std::once_flag watchOnce_;
  // Last, so that it goes first: a wake-up under way ends before the rest.
  std::optional<std::stop_callback<wakeReceivers>> onStop_;
};

}  // namespace platform::sync
