#ifndef STORAGE_SHARDING_SHARDING_TEST_H_
#define STORAGE_SHARDING_SHARDING_TEST_H_

// The runner's content for the layouts: the example listings and the
// benchmark body.

#include <any>
#include <string_view>

#include "runner/bench_phase/bench_handle.h"
#include "storage/sharding/sharding.h"

namespace sharding {

// Writes one listing line, "KEY => PATH\n", to standard output: the key as
// it is, then the layout's elements for it joined into a cleaned path.
void printShard(ShardFunc fn, std::string_view key);

// Each example prints the listing of one layout over a fixed series of keys.
void Example_Shard_r133();
void Example_Shard_r122();
void Example_Shard_r12();

// The listings the examples must print.
extern const std::string_view kExampleShardR133Output;
extern const std::string_view kExampleShardR122Output;
extern const std::string_view kExampleShardR12Output;

// Times Shard_r133 on an 8-byte key with a list that already has room.
void Benchmark(runner::BenchHandle* b);

// Receives the benchmark's last result so the loop's work stays observable.
extern std::any globalSink;

}  // namespace sharding

#endif  // STORAGE_SHARDING_SHARDING_TEST_H_
