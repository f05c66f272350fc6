#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/sync/signal.h"
#include "platform/sync/wakeup.h"

namespace platform::sync {

// A queue of capacity zero: Send completes only when a receiver has taken
// the item, so a sender never runs ahead of its receivers. Any number of
// senders and receivers. Destroy it only once no call is in progress (join
// the threads that use it first).
//
// Every receive of one queue names the same stop signal; a receive with
// another one aborts.
//
// A party that finds a partner waiting completes at once: a send puts its
// item into the hands of a waiting receiver and wakes it, a receive takes
// the item of a waiting sender and wakes that. Only a party that finds
// nobody waits, and so has to wait itself, ever waits for a wake-up; none
// spins. Each waiter has a wake-up of its own, so a hand-over wakes exactly
// the one party it concerns, and that party goes on without taking the
// queue's lock again. The stop signal stays off the path of an item: it is
// asked once, when a receiver first has to wait, to wake the waiting
// receivers when it is given.
template <class T>
class Handoff final {
 public:
  Handoff() = default;
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Hands item to one receiver, blocking until a receiver has taken it.
  void Send(T item) {
    std::unique_lock lock(mu_);
    if (receiver* r = popReceiver()) {
      lock.unlock();
      r->item.emplace(std::move(item));
      r->ready.Post();
      return;
    }
    sender s(&item);
    pushSender(s);
    lock.unlock();
    s.taken.Wait();
  }

  // Waits for whichever comes first, an item or the stop signal: the item,
  // or nothing once stop is given and no sender waits. The item of a
  // waiting sender is taken even when the signal is given as well, so none
  // is lost.
  std::optional<T> Receive(const Signal& stop) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (sender* s = popSender()) {
        lock.unlock();
        std::optional<T> item(std::move(*s->item));
        s->taken.Post();
        return item;
      }
      if (watched_ == &stop) break;
      watch(stop, lock);  // lets go of the lock a while: look for a sender again
    }
    if (stopped_) return std::nullopt;
    receiver r;
    r.next = receivers_;
    receivers_ = &r;
    lock.unlock();
    r.ready.Wait();
    return std::move(r.item);  // empty when the stop signal woke it
  }

  // How many parties wait at this moment, for tests that must know that a
  // party is waiting before they go on.
  struct Waiters {
    int receivers = 0;
    int senders = 0;
  };
  Waiters Waiting() const {
    std::lock_guard lock(mu_);
    Waiters w;
    for (const receiver* r = receivers_; r != nullptr; r = r->next) ++w.receivers;
    for (const sender* s = senders_; s != nullptr; s = s->next) ++w.senders;
    return w;
  }

 private:
  // A waiting receiver; it lives on its thread's stack. Whoever takes it off
  // the list owns it until its wake-up: a sender fills item first, the stop
  // signal leaves it empty.
  struct receiver {
    receiver* next = nullptr;
    std::optional<T> item;
    Wakeup ready;
  };

  // A waiting sender, on its thread's stack, with the item it offers; the
  // receiver that takes it off the list moves the item out before the
  // wake-up.
  struct sender {
    explicit sender(T* offered) : item(offered) {}
    T* item;
    sender* next = nullptr;
    Wakeup taken;
  };

  // Receivers are served last come, first served: the one that began to
  // wait last is the likeliest to be awake still, and the order does not
  // matter to the others. Senders go first come, first served, so items
  // leave in the order they were offered.
  receiver* popReceiver() {
    receiver* r = receivers_;
    if (r == nullptr) return nullptr;
    receivers_ = r->next;
    return r;
  }

  void pushSender(sender& s) {
    (sendersTail_ == nullptr ? senders_ : sendersTail_->next) = &s;
    sendersTail_ = &s;
  }

  sender* popSender() {
    sender* s = senders_;
    if (s == nullptr) return nullptr;
    senders_ = s->next;
    if (senders_ == nullptr) sendersTail_ = nullptr;
    return s;
  }

  // Run by the thread that gives the signal: no receiver waits from now on,
  // and those that wait wake with nothing.
  struct wakeReceivers {
    Handoff* queue;
    void operator()() const noexcept {
      receiver* r;
      {
        std::lock_guard lock(queue->mu_);
        queue->stopped_ = true;
        r = std::exchange(queue->receivers_, nullptr);
      }
      while (r != nullptr) {
        receiver* next = r->next;  // read first: the wake-up may end r's life
        r->ready.Post();
        r = next;
      }
    }
  };

  // Has the signal wake the receivers from now on. The lock is let go while
  // the wake-up is set up, once, since a signal given already wakes at once.
  void watch(const Signal& stop, std::unique_lock<std::mutex>& lock) {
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

  mutable std::mutex mu_;
  receiver* receivers_ = nullptr;  // waiting, the latest first
  sender* senders_ = nullptr;      // waiting, the earliest first
  sender* sendersTail_ = nullptr;
  bool stopped_ = false;             // the signal was given: receivers wait no more
  const Signal* watched_ = nullptr;  // the signal that wakes the receivers
  std::once_flag watchOnce_;
  // Last, so that it goes first: a wake-up under way ends before the rest.
  std::optional<std::stop_callback<wakeReceivers>> onStop_;
};

}  // namespace platform::sync
