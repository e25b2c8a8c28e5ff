#include "bench/shard_floor.h"

namespace sharding {
namespace {

constexpr std::string_view kZeros3 = "000";
constexpr std::string_view kZeros2 = "00";

// The same computation as the layouts', so that a floor differs from its
// layout only in where the views go.
inline std::string_view level(std::string_view key, std::size_t after, std::string_view zeros) {
  const std::size_t width = zeros.size();
  const char* data =
      key.size() >= after + width ? key.data() + (key.size() - after - width) : zeros.data();
  return std::string_view(data, width);
}

}  // namespace

// noinline although nothing outside this file could inline them: a build
// with link-time optimisation must not fold a floor into its loop either.
[[gnu::noinline]] void floorShard_r133(std::string_view key, FloorShards* shards) {
  std::string_view* end = shards->data + shards->size;
  end[0] = level(key, 4, kZeros3);
  end[1] = level(key, 1, kZeros3);
  end[2] = key;
  shards->size += 3;
}

[[gnu::noinline]] void floorShard_r122(std::string_view key, FloorShards* shards) {
  std::string_view* end = shards->data + shards->size;
  end[0] = level(key, 3, kZeros2);
  end[1] = level(key, 1, kZeros2);
  end[2] = key;
  shards->size += 3;
}

[[gnu::noinline]] void floorShard_r12(std::string_view key, FloorShards* shards) {
  std::string_view* end = shards->data + shards->size;
  end[0] = level(key, 1, kZeros2);
  end[1] = key;
  shards->size += 2;
}

}  // namespace sharding
