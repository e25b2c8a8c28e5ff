// The runner's entry: the registration tables and the start-up step.

#include <cstdlib>

#include "runner/main/run.h"
#include "runner/main/tables.h"
#include "storage/sharding/sharding_test.h"

namespace {

constexpr runner::BenchmarkRecord kBenchmarks[] = {
    {"Benchmark", sharding::Benchmark},
};

const runner::ExampleRecord kExamples[] = {
    {"Example_Shard_r133", sharding::Example_Shard_r133, sharding::kExampleShardR133Output, false},
    {"Example_Shard_r122", sharding::Example_Shard_r122, sharding::kExampleShardR122Output, false},
    {"Example_Shard_r12", sharding::Example_Shard_r12, sharding::kExampleShardR12Output, false},
};

// Stores the import path before main runs, so nothing can observe it unset.
const bool kImportPathStored = (runner::setImportPath(SHARDING_IMPORT_PATH), true);

}  // namespace

int main(int argc, char** argv) {
  const runner::Tables tables{{}, kBenchmarks, kExamples};
  runner::runMain(argc, argv, tables);
}
