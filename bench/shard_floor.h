#ifndef BENCH_SHARD_FLOOR_H_
#define BENCH_SHARD_FLOOR_H_

// Floors for the layout benchmarks: the least work that hands back the same
// elements as each layout.

#include <cstddef>
#include <string_view>

namespace sharding {

// The least work a layout could do and still hand back the same elements:
// views written straight into storage the caller set aside, and a count.
// No room test, no growth. The layouts' benchmarks run beside these floors
// to show what the vector and its room tests cost on top.
struct FloorShards {
  std::string_view* data;  // REQUIRES: room for size + 3 views
  std::size_t size;
};

// Each appends the same elements as the layout of the same name. Defined
// out of line in their own translation unit, so that a call costs what a
// call of a layout costs.
void floorShard_r133(std::string_view key, FloorShards* shards);
void floorShard_r122(std::string_view key, FloorShards* shards);
void floorShard_r12(std::string_view key, FloorShards* shards);

}  // namespace sharding

#endif  // BENCH_SHARD_FLOOR_H_
