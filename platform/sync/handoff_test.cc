#include "platform/sync/handoff.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sync/signal.h"
#include "platform/testkit/process.h"
#include "platform/sync/wait_group.h"

namespace platform::sync {
namespace {

using namespace std::chrono_literals;

// Every item reaches exactly one receiver; after the stop signal every
// receiver ends, which the wait group sees.
TEST(HandoffTest, DeliversEachItemOnceThenStops) {
  constexpr int receiverCount = 10, senderCount = 3, itemCount = 2000;
  Handoff<int> queue;
  Signal stop;
  WaitGroup running;
  std::vector<std::atomic<int>> seen(senderCount * itemCount);
  std::vector<std::jthread> receivers;
  for (int i = 0; i < receiverCount; i++) {
    running.Add(1);
    receivers.emplace_back([&] {
      while (auto item = queue.Receive(stop)) seen[*item]++;
      running.Done();
    });
  }
  {
    std::vector<std::jthread> senders;
    for (int s = 0; s < senderCount; s++) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < itemCount; i++) queue.Send(s * itemCount + i);
      });
    }
  }
  stop.Give();
  running.Wait();
  for (std::size_t i = 0; i < seen.size(); i++) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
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
// item: a send while every receiver is busy stays pending.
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
  std::atomic<bool> releasedYet{false};
  queue.Send(1);  // taken by the receiver, which then stays busy
  std::atomic<pid_t> senderId{0};
  auto second = std::async(std::launch::async, [&] {
    senderId = ::gettid();
    queue.Send(2);
    EXPECT_TRUE(releasedYet.load()) << "a send completed while no receiver was free";
  });
  // Until the send has returned, or sleeps: it can go no further by itself.
  while (senderId == 0) std::this_thread::yield();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (second.wait_for(1ms) != std::future_status::ready) {
    const std::optional<platform::testkit::ProcStatus> sender =
        platform::testkit::ReadProcStatus(senderId);
    if (sender && sender->state == 'S') break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the send neither returned nor slept within 30 s";
      break;
    }
  }
  releasedYet = true;
  release.set_value();
  second.wait();
  stop.Give();
  receiver.join();
  EXPECT_EQ(got.load(), 2);
}

// Receivers already waiting when the signal is given wake up; later ones
// return at once; giving twice is harmless.
TEST(HandoffTest, StopWakesWaitingAndLaterReceivers) {
  Handoff<int> queue;
  Signal stop;
  WaitGroup running;
  running.Add(4);
  std::vector<std::jthread> receivers;
  std::array<std::atomic<pid_t>, 4> ids{};
  for (std::atomic<pid_t>& id : ids) {
    receivers.emplace_back([&] {
      id = ::gettid();
      EXPECT_FALSE(queue.Receive(stop).has_value());
      running.Done();
    });
  }
  // All of them asleep in their receive, with nothing to take.
  for (std::atomic<pid_t>& id : ids) {
    while (id == 0) std::this_thread::yield();
    EXPECT_TRUE(platform::testkit::AwaitAsleep(id));
  }
  stop.Give();
  stop.Give();
  running.Wait();
  EXPECT_TRUE(stop.Given());
  EXPECT_FALSE(queue.Receive(stop).has_value());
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
