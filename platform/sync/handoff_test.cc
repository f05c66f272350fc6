#include "platform/sync/handoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sync/signal.h"
#include "platform/sync/wait_group.h"

namespace platform::sync {
namespace {

using namespace std::chrono_literals;

// Blocks until the queue shows the waiting parties the test arranged for.
void waitForWaiters(const Handoff<int>& queue, int receivers, int senders) {
  for (;;) {
    const auto w = queue.Waiting();
    if (w.receivers == receivers && w.senders == senders) return;
    std::this_thread::sleep_for(100us);
  }
}

// Every item reaches exactly one receiver, and the items of one sender reach
// any receiver in the order sent; after the stop signal every receiver ends,
// which the wait group sees.
TEST(HandoffTest, DeliversEachItemOnceThenStops) {
  struct Case {
    int receivers, senders, items;
  };
  for (const Case c : {Case{10, 3, 2000}, Case{2, 8, 500}, Case{1, 1, 300}, Case{10, 10, 300}}) {
    SCOPED_TRACE(::testing::Message() << c.receivers << " receivers, " << c.senders << " senders");
    Handoff<int> queue;
    Signal stop;
    WaitGroup running;
    std::vector<std::atomic<int>> seen(c.senders * c.items);
    std::atomic<int> outOfOrder{0};
    std::vector<std::jthread> receivers;
    for (int i = 0; i < c.receivers; i++) {
      running.Add(1);
      receivers.emplace_back([&] {
        std::vector<int> last(c.senders, -1);
        while (auto item = queue.Receive(stop)) {
          seen[*item]++;
          const int from = *item / c.items, index = *item % c.items;
          if (index <= last[from]) outOfOrder++;
          last[from] = index;
        }
        running.Done();
      });
    }
    {
      std::vector<std::jthread> senders;
      for (int s = 0; s < c.senders; s++) {
        senders.emplace_back([&, s] {
          for (int i = 0; i < c.items; i++) queue.Send(s * c.items + i);
        });
      }
    }
    stop.Give();
    running.Wait();
    for (std::size_t i = 0; i < seen.size(); i++) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
    EXPECT_EQ(outOfOrder.load(), 0);
  }
}

// With capacity zero a returned send means a taken item, so the items whose
// send has returned and that are not finished yet are never more than the
// receivers. Receivers hold each item a while, so a queue that lets a send
// return before its item is taken gets ahead of them and is caught.
TEST(HandoffTest, NeverMoreInHandThanReceivers) {
  struct Case {
    int receivers, senders, items;
  };
  for (const Case c : {Case{1, 1, 300}, Case{10, 1, 2000}, Case{4, 3, 600}}) {
    SCOPED_TRACE(::testing::Message() << c.receivers << " receivers, " << c.senders << " senders");
    Handoff<int> queue;
    Signal stop;
    std::atomic<int> returned{0}, finished{0}, worst{0};
    std::vector<std::jthread> receivers;
    for (int i = 0; i < c.receivers; i++) {
      receivers.emplace_back([&, i] {
        for (int n = 0; queue.Receive(stop); n++) {
          if ((n + i) % 2 == 0) std::this_thread::sleep_for(50us);
          finished++;
        }
      });
    }
    {
      std::vector<std::jthread> senders;
      for (int s = 0; s < c.senders; s++) {
        senders.emplace_back([&] {
          for (int i = 0; i < c.items; i++) {
            queue.Send(i);
            const int ahead = ++returned - finished.load();
            for (int w = worst.load(); ahead > w && !worst.compare_exchange_weak(w, ahead);) {
            }
          }
        });
      }
    }
    stop.Give();
    receivers.clear();
    EXPECT_LE(worst.load(), c.receivers) << "sends returned before their items were taken";
    EXPECT_EQ(finished.load(), c.senders * c.items);
  }
}

// With capacity zero a send completes only once a receiver has taken the
// item: a send while the only receiver is busy waits, and completes when
// that receiver comes back for it.
TEST(HandoffTest, SendWaitsForAReceiver) {
  Handoff<int> queue;
  Signal stop;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> got{0};
  std::jthread receiver([&] {
    while (auto item = queue.Receive(stop)) {
      got = *item;
      released.wait();
    }
  });
  queue.Send(1);  // taken by the receiver, which then stays busy
  std::atomic<bool> secondSent{false};
  std::jthread second([&] {
    queue.Send(2);
    secondSent = true;
  });
  waitForWaiters(queue, 0, 1);
  EXPECT_FALSE(secondSent.load()) << "a send completed while no receiver was free";
  EXPECT_EQ(got.load(), 1);
  release.set_value();
  second.join();
  EXPECT_TRUE(secondSent.load());
  stop.Give();
  receiver.join();
  EXPECT_EQ(got.load(), 2);
}

// A send to a receiver that waits already puts the item into its hands: the
// send returns with nobody left waiting, and the item is that receiver's
// even when the stop signal comes before it wakes; no later receiver sees it.
TEST(HandoffTest, SendToAWaitingReceiverHandsTheItemOver) {
  Handoff<int> queue;
  Signal stop;
  std::optional<int> got;
  std::jthread receiver([&] { got = queue.Receive(stop); });
  waitForWaiters(queue, 1, 0);
  queue.Send(7);
  const auto w = queue.Waiting();
  EXPECT_EQ(w.receivers, 0);
  EXPECT_EQ(w.senders, 0);
  stop.Give();
  EXPECT_FALSE(queue.Receive(stop).has_value());
  receiver.join();
  EXPECT_EQ(got, 7);
}

// A receiver that finds senders waiting takes their items, the earliest
// offer first, and each of those sends completes only then.
TEST(HandoffTest, ReceiverTakesTheItemsOfWaitingSenders) {
  Handoff<int> queue;
  Signal stop;
  std::atomic<bool> firstSent{false}, secondSent{false};
  std::jthread first([&] {
    queue.Send(1);
    firstSent = true;
  });
  waitForWaiters(queue, 0, 1);
  std::jthread second([&] {
    queue.Send(2);
    secondSent = true;
  });
  waitForWaiters(queue, 0, 2);
  EXPECT_FALSE(firstSent.load());
  EXPECT_EQ(queue.Receive(stop), 1);
  first.join();
  EXPECT_TRUE(firstSent.load());
  EXPECT_FALSE(secondSent.load());
  EXPECT_EQ(queue.Receive(stop), 2);
  second.join();
  EXPECT_TRUE(secondSent.load());
}

// Receivers waiting when the signal is given wake with nothing; later ones
// return at once; giving twice is harmless. A send that comes after is not
// lost to a receiver that the signal woke: it waits for a new one.
TEST(HandoffTest, StopEndsWaitingReceivers) {
  Handoff<int> queue;
  Signal stop;
  constexpr int receiverCount = 4;
  std::atomic<int> ended{0};
  std::vector<std::jthread> receivers;
  for (int i = 0; i < receiverCount; i++) {
    receivers.emplace_back([&] {
      EXPECT_FALSE(queue.Receive(stop).has_value());
      ended++;
    });
  }
  waitForWaiters(queue, receiverCount, 0);
  stop.Give();
  stop.Give();
  EXPECT_EQ(queue.Waiting().receivers, 0);
  receivers.clear();
  EXPECT_EQ(ended.load(), receiverCount);
  EXPECT_FALSE(queue.Receive(stop).has_value());

  std::jthread late([&] { queue.Send(9); });
  waitForWaiters(queue, 0, 1);
  EXPECT_EQ(queue.Receive(stop), 9);
}

// Senders waiting when the signal is given keep waiting, and their items go
// to the receivers that come after it, before any of those ends: the signal
// never costs an item.
TEST(HandoffTest, StopLosesNoItemOfAWaitingSender) {
  Handoff<int> queue;
  Signal stop;
  stop.Give();
  EXPECT_FALSE(queue.Receive(stop).has_value());  // the queue knows the signal given
  std::vector<std::jthread> senders;
  for (int i = 1; i <= 3; i++) {
    senders.emplace_back([&, i] { queue.Send(i); });
    waitForWaiters(queue, 0, i);
  }
  std::vector<std::optional<int>> got(4);
  std::vector<std::jthread> receivers;
  for (auto& g : got) receivers.emplace_back([&] { g = queue.Receive(stop); });
  receivers.clear();
  senders.clear();
  std::vector<int> items;
  for (const auto& g : got) {
    if (g) items.push_back(*g);
  }
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<int>{1, 2, 3}));
}

// The receivers of one queue are woken by one signal; a receive that waits
// on another could never be woken by it.
TEST(HandoffDeathTest, ASecondStopSignalAborts) {
  Handoff<int> queue;
  Signal first, second;
  first.Give();
  EXPECT_FALSE(queue.Receive(first).has_value());
  EXPECT_DEATH((void)queue.Receive(second), "a receive with a second stop signal");
}

TEST(WaitGroupTest, ZeroCountDoesNotBlock) {
  WaitGroup wg;
  wg.Wait();
  wg.Add(2);
  std::jthread a([&] { wg.Done(); }), b([&] { wg.Done(); });
  wg.Wait();
}

TEST(WaitGroupDeathTest, NegativeCountAborts) {
  WaitGroup wg;
  EXPECT_DEATH(wg.Done(), "negative WaitGroup counter");
}

}  // namespace
}  // namespace platform::sync
