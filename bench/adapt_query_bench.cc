// Query text preparation on a cached text, against its floor: one lookup in
// a hash map of the same size under a shared lock plus copying the
// arguments, once with the Core's lock and once with one std::shared_mutex,
// whose single reader count all threads write to.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kest/core/core.h"
#include "kest/mysql/mysql.h"
#include "platform/sync/sharded_shared_mutex.h"

namespace {

using platform::reflect::Any;

constexpr const char* plain = "SELECT tm, value FROM f64 WHERE metricID=? ORDER BY tm ASC";
constexpr const char* withIn = "SELECT tm, value FROM f64 WHERE metricID IN (?) ORDER BY tm ASC";
constexpr int otherTexts = 100;  // the cache holds more than the one text

// The first caller builds the Core while other threads wait on the static's initialisation, so all
// threads and both AdaptQuery benchmarks share one cache. It is never deleted, so no destructor
// runs at exit.
kest::internal::Core& sharedCore() {
  static kest::internal::Core* core = [] {
    auto* c = new kest::internal::Core(kest::internal::mysql::Instance());
    // Both benchmark texts go through AdaptQuery here, after SELECT 0 to SELECT 99, so the timed
    // calls never meet a text for the first time.
    for (int i = 0; i < otherTexts; ++i) (void)c->AdaptQuery(fmt::format("SELECT {}", i), {});
    (void)c->AdaptQuery(plain, {std::int64_t{1}});
    (void)c->AdaptQuery(withIn, {std::vector<std::int64_t>{1}});
    return c;
  }();
  return *core;
}

// Fetching the Core before the loop keeps its construction and warm-up out of the timing.
void run(benchmark::State& state, std::string_view text, const std::vector<Any>& args) {
  kest::internal::Core& core = sharedCore();
  for (auto _ : state) {
    auto result = core.AdaptQuery(text, args);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AdaptQuery_NoIn(benchmark::State& state) { run(state, plain, {std::int64_t{10001}}); }

void BM_AdaptQuery_InList10(benchmark::State& state) {
  run(state, withIn, {std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
}

template <class Mutex>
struct Floor {
  Mutex mutex;
  // is_transparent, together with std::equal_to<>, lets find take the string_view as it is;
  // without them each lookup would first build a std::string and raise the floor.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<const std::string>, Hash, std::equal_to<>> map;
  Floor() {
    for (int i = 0; i < otherTexts; ++i) {
      map.emplace(fmt::format("SELECT {}", i), std::make_shared<std::string>("x"));
    }
    map.emplace(plain, std::make_shared<std::string>(plain));
  }
};

template <class Mutex>
void BM_Floor(benchmark::State& state) {
  static Floor<Mutex> floor;
  const std::vector<Any> args{std::int64_t{10001}};
  const std::string_view text = plain;
  for (auto _ : state) {
    const std::string* found = nullptr;
    {
      // The constructor put plain in the map and nothing changes the map afterwards, so find
      // cannot miss and the pointer stays valid once the lock is gone. The arguments are copied
      // outside the lock.
      std::shared_lock lock(floor.mutex);
      found = floor.map.find(text)->second.get();
    }
    std::vector<Any> copy = args;
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

// UseRealTime bases the rates on wall time, so with ten threads the figure is their joint
// throughput.
BENCHMARK(BM_Floor<platform::sync::ShardedSharedMutex>)->Threads(1)->Threads(10)->UseRealTime();
BENCHMARK(BM_Floor<std::shared_mutex>)->Threads(1)->Threads(10)->UseRealTime();
BENCHMARK(BM_AdaptQuery_NoIn)->Threads(1)->Threads(10)->UseRealTime();
BENCHMARK(BM_AdaptQuery_InList10)->Threads(1)->Threads(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
