#include <cstdint>
#include <string_view>
#include <vector>

#include "storage/sharding/sharding_test.h"

namespace sharding {

std::any globalSink;

void Benchmark(runner::BenchHandle* b) {
  b->enableAllocReport();
  const std::string_view k = "abcdefgh";
  std::vector<std::string_view> v;
  v.reserve(3);
  std::string_view sink;
  // N is read once: reloading it through the handle after every call would
  // tie each iteration to a load the compiler can't prove unchanged.
  const std::int64_t n = b->N;
  for (std::int64_t i = 0; i < n; ++i) {
    v.clear();
    Shard_r133(k, &v);
    sink = v[1];
  }
  globalSink = sink;
}

}  // namespace sharding
