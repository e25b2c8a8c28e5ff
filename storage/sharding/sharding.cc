#include "storage/sharding/sharding.h"

namespace sharding {
namespace {

constexpr std::string_view kZeros3 = "000";
constexpr std::string_view kZeros2 = "00";

// The level of `width` bytes that ends `skip` bytes before the end of the
// key, or the zero string of that width when the key is too short for it.
// A level is never partly filled from the key.
inline std::string_view Level(std::string_view key, std::size_t skip, std::size_t width,
                              std::string_view zeros) {
  const std::size_t l = key.size();
  return l >= skip + width ? std::string_view(key.data() + (l - skip - width), width) : zeros;
}

}  // namespace

void Shard_r133(std::string_view key, std::vector<std::string_view>* shards) {
  shards->push_back(Level(key, 4, 3, kZeros3));
  shards->push_back(Level(key, 1, 3, kZeros3));
  shards->push_back(key);
}

void Shard_r122(std::string_view key, std::vector<std::string_view>* shards) {
  shards->push_back(Level(key, 3, 2, kZeros2));
  shards->push_back(Level(key, 1, 2, kZeros2));
  shards->push_back(key);
}

void Shard_r12(std::string_view key, std::vector<std::string_view>* shards) {
  shards->push_back(Level(key, 1, 2, kZeros2));
  shards->push_back(key);
}

}  // namespace sharding
