// The hand-off queue of the export against its floor, workers that take
// task numbers from a shared atomic index: one sender (the benchmark's
// thread) and ten receivers, each task taking a given time of busy work
// (0 measures the bare hand-over). items_per_second is tasks per second.
//
//   build/test-bin/handoff_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/sync/handoff.h"
#include "platform/sync/signal.h"

namespace {

constexpr int receiverCount = 10;
constexpr std::int64_t batchSize = 1000;  // tasks per iteration

void busyFor(std::chrono::nanoseconds work) {
  if (work.count() == 0) return;
  const auto until = std::chrono::steady_clock::now() + work;
  while (std::chrono::steady_clock::now() < until) {
  }
}

void BM_Handoff(benchmark::State& state) {
  const std::chrono::nanoseconds work(state.range(0));
  platform::sync::Handoff<std::int64_t> queue;
  platform::sync::Signal stop;
  std::vector<std::jthread> receivers;
  for (int i = 0; i < receiverCount; i++) {
    receivers.emplace_back([&] {
      while (auto task = queue.Receive(stop)) {
        busyFor(work);
        benchmark::DoNotOptimize(*task);
      }
    });
  }
  std::int64_t sent = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < batchSize; i++) queue.Send(sent++);
  }
  stop.Give();
  receivers.clear();
  state.SetItemsProcessed(sent);
}

// The same tasks without a queue: every iteration gives the receivers a
// batch to take by index and waits until they are through.
void BM_AtomicIndex(benchmark::State& state) {
  const std::chrono::nanoseconds work(state.range(0));
  std::atomic<std::int64_t> next{0}, limit{0}, done{0};
  std::atomic<bool> over{false};
  std::vector<std::jthread> receivers;
  for (int i = 0; i < receiverCount; i++) {
    receivers.emplace_back([&] {
      while (!over.load(std::memory_order_acquire)) {
        std::int64_t k = next.load(std::memory_order_relaxed);
        if (k >= limit.load(std::memory_order_acquire) ||
            !next.compare_exchange_weak(k, k + 1, std::memory_order_acq_rel)) {
          continue;
        }
        busyFor(work);
        done.fetch_add(1, std::memory_order_release);
      }
    });
  }
  std::int64_t total = 0;
  for (auto _ : state) {
    total += batchSize;
    limit.store(total, std::memory_order_release);
    while (done.load(std::memory_order_acquire) < total) {
    }
  }
  over.store(true, std::memory_order_release);
  receivers.clear();
  state.SetItemsProcessed(total);
}

BENCHMARK(BM_Handoff)->Arg(0)->Arg(10'000)->Arg(100'000)->UseRealTime();
BENCHMARK(BM_AtomicIndex)->Arg(0)->Arg(10'000)->Arg(100'000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
