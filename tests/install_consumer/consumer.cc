// Links against sharding::sharding and checks one call, so that a package
// that installs or configures but can't be used fails here.

#include <cstdio>
#include <string_view>
#include <vector>

#include "storage/sharding/sharding.h"

int main() {
  std::vector<std::string_view> shards;
  const sharding::ShardFunc shard = sharding::Shard_r133;
  shard("abcdefgh", &shards);
  const std::vector<std::string_view> want = {"bcd", "efg", "abcdefgh"};
  if (shards != want) {
    std::fputs("sharding_consumer: Shard_r133(\"abcdefgh\") gave the wrong elements\n", stderr);
    return 1;
  }
  return 0;
}
