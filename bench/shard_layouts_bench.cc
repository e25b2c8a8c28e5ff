// The layouts measured beside their floors, with a list reused the way the
// runner's benchmark reuses it: room for three made once, emptied before
// each call, the second element read after it.
//
//   sharding_bench [--iterations=N] [Google Benchmark flags]
//   sharding_bench_cxx17 ...   the same, built as C++17
//
// --iterations fixes the iteration count of every benchmark, so that two
// runs under callgrind differ only in the loop (callgrind_per_iteration.sh).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/iterations_flag.h"
#include "bench/shard_floor.h"
#include "storage/sharding/sharding.h"

namespace sharding {
namespace {

using Shards = std::vector<std::string_view>;
using FloorFunc = void (*)(std::string_view key, FloorShards* shards);

// 64 distinct bytes; a benchmark's key is a prefix of it.
constexpr std::string_view kKeyBytes =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
static_assert(kKeyBytes.size() == 64);

// Below, at and above the thresholds of the layouts, and one long key to
// show that the work does not depend on the length.
constexpr std::int64_t kKeyLengths[] = {0, 3, 6, 8, 64};

// How the second element is read back after each call. kFields reads its
// pointer and length as two 8-byte values, which is how the runner's body
// compiles today. kWhole copies the view as one 16-byte value: when the
// layout wrote it as two 8-byte stores a moment before, the load cannot be
// forwarded from the store buffer and waits for both stores to land. That
// cost belongs to the reader, and the floors pay it too. kWhole runs carry
// "_load16" in their names.
enum class Read { kFields, kWhole };

template <Read kRead>
inline void consume(std::string_view element) {
  if constexpr (kRead == Read::kFields) {
    // Into registers: given DoNotOptimize, GCC may hand the asm the
    // element's own memory and load nothing.
    asm volatile("" : : "r"(element.data()), "r"(element.size()));
  } else {
    benchmark::DoNotOptimize(element);
  }
}

std::string_view keyOfLength(const benchmark::State& state) {
  return kKeyBytes.substr(0, static_cast<std::size_t>(state.range(0)));
}

void reportAllocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocationCount() - before),
                                                benchmark::Counter::kAvgIterations);
}

template <ShardFunc kShard, Read kRead>
void benchmarkLayout(benchmark::State& state) {
  const std::string_view key = keyOfLength(state);
  Shards shards;
  shards.reserve(3);
  const std::uint64_t before = allocationCount();
  for (auto _ : state) {
    shards.clear();
    kShard(key, &shards);
    consume<kRead>(shards[1]);
  }
  reportAllocations(state, before);
}

template <FloorFunc kFloor, Read kRead>
void benchmarkFloor(benchmark::State& state) {
  const std::string_view key = keyOfLength(state);
  std::string_view storage[3];
  FloorShards shards{storage, 0};
  const std::uint64_t before = allocationCount();
  for (auto _ : state) {
    shards.size = 0;
    kFloor(key, &shards);
    consume<kRead>(shards.data[1]);
  }
  reportAllocations(state, before);
}

struct LayoutBenchmarks {
  std::string name;  // the layout's name; its floor is named after it
  void (*layout)(benchmark::State&);
  void (*floor)(benchmark::State&);
  void (*layoutWhole)(benchmark::State&);
  void (*floorWhole)(benchmark::State&);
};

template <ShardFunc kShard, FloorFunc kFloor>
LayoutBenchmarks benchmarksFor(std::string name) {
  return {std::move(name), benchmarkLayout<kShard, Read::kFields>,
          benchmarkFloor<kFloor, Read::kFields>, benchmarkLayout<kShard, Read::kWhole>,
          benchmarkFloor<kFloor, Read::kWhole>};
}

// A floor and its layout are registered one after the other for each key,
// so that the two run side by side under the same conditions.
void registerAll(std::int64_t iterations) {
  const LayoutBenchmarks table[] = {
      benchmarksFor<Shard_r133, floorShard_r133>("Shard_r133"),
      benchmarksFor<Shard_r122, floorShard_r122>("Shard_r122"),
      benchmarksFor<Shard_r12, floorShard_r12>("Shard_r12"),
  };
  auto add = [iterations](const std::string& name, void (*body)(benchmark::State&),
                          std::int64_t length) {
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(name.c_str(), body)->Arg(length);
    if (iterations > 0) b->Iterations(iterations);
  };
  for (const LayoutBenchmarks& row : table) {
    const std::string floorName = "Floor" + row.name.substr(row.name.find('_'));
    for (const std::int64_t length : kKeyLengths) {
      add(floorName, row.floor, length);
      add(row.name, row.layout, length);
    }
    add(floorName + "_load16", row.floorWhole, 8);
    add(row.name + "_load16", row.layoutWhole, 8);
  }
}

}  // namespace
}  // namespace sharding

int main(int argc, char** argv) {
  return sharding::runBenchmarkMain(argc, argv, "sharding_bench", [](std::int64_t iterations) {
    sharding::registerAll(iterations);
    // The standard the layouts were built with, since sharding_bench and
    // sharding_bench_cxx17 differ only in it.
    benchmark::AddCustomContext("cplusplus", std::to_string(__cplusplus));
  });
}
