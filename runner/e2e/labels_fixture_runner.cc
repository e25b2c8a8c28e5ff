// A runner whose plain check, example and two benchmarks each allocate in
// a function of their own and keep the processor busy in another, so that
// a profile's `running` label can be held against its stacks: a sample
// labelled with one of them lies in that one's code. The example starts a
// thread of its own, which allocates too, and one benchmark waits for
// threads of its own.

#include <cstdint>
#include <cstdio>
#include <thread>

#include "runner/main/run.h"
#include "runner/main/tables.h"
#include "runner/profile/cpu_spin.h"

namespace {

// Objects allocated by each, for the allocation profile at rate 1. The
// plain check runs once per -test.cpu entry, the example once.
constexpr int kCheckObjects = 3;
constexpr int kExampleObjects = 5;
constexpr int kExampleThreadObjects = 4;
// Each benchmark allocates one object per iteration.
constexpr std::size_t kObjectSize = 40;
// A benchmark iteration's CPU time: a run of 10 iterations is 10 samples.
constexpr std::int64_t kIterationNanos = 10'000'000;
// The example's and the check's: 5 samples each time.
constexpr std::int64_t kBusyNanos = 50'000'000;

// Inlined into each caller, so that the allocations' own frame is the
// caller's.
__attribute__((always_inline)) inline void allocateObjects(int count,
                                                           std::size_t size = kObjectSize) {
  for (int i = 0; i < count; ++i) {
    char* object = new char[size];
    asm volatile("" : : "g"(object) : "memory");
    delete[] object;
  }
}

__attribute__((noinline)) void allocateInCheck() { allocateObjects(kCheckObjects); }

// Keeps the caller's frame on the stack below a call at its end, which
// would otherwise be a jump.
inline void noTailCall() { asm volatile("" : : : "memory"); }

void CheckLabels(runner::CheckHandle*) {
  allocateInCheck();
  runner::profile::spinOnThreadCpu(kBusyNanos);
  noTailCall();
}

__attribute__((noinline)) void allocateInExample() { allocateObjects(kExampleObjects); }
__attribute__((noinline)) void allocateOnExampleThread() { allocateObjects(kExampleThreadObjects); }

void Example_Labels() {
  allocateInExample();
  std::thread started([] {
    allocateOnExampleThread();
    runner::profile::spinOnThreadCpu(kIterationNanos);
    noTailCall();
  });
  started.join();
  runner::profile::spinOnThreadCpu(kBusyNanos);
  std::fputs("done\n", stdout);
  noTailCall();
}

__attribute__((noinline)) void allocateInSpinA() { allocateObjects(1); }
// A size of its own, so that the two benchmarks' code is not folded into one.
__attribute__((noinline)) void allocateInSpinB() { allocateObjects(1, kObjectSize + 8); }

// Also waits for a thread of its own, for the blocking profile.
void BenchmarkSpinA(runner::BenchHandle* b) {
  for (std::int64_t i = 0; i < b->N; ++i) {
    allocateInSpinA();
    std::thread helper([] {
      runner::profile::spinOnThreadCpu(kIterationNanos / 10);
      noTailCall();
    });
    runner::profile::spinOnThreadCpu(kIterationNanos);
    helper.join();
  }
}

void BenchmarkSpinB(runner::BenchHandle* b) {
  for (std::int64_t i = 0; i < b->N; ++i) {
    allocateInSpinB();
    runner::profile::spinOnThreadCpu(kIterationNanos);
  }
}

const runner::PlainCheck kChecks[] = {{"CheckLabels", CheckLabels}};
const runner::BenchmarkRecord kBenchmarks[] = {
    {"BenchmarkSpinA", BenchmarkSpinA},
    {"BenchmarkSpinB", BenchmarkSpinB},
};
const runner::ExampleRecord kExamples[] = {
    {"Example_Labels", Example_Labels, "done\n", false},
};

}  // namespace

int main(int argc, char** argv) {
  const runner::Tables tables{kChecks, kBenchmarks, kExamples};
  runner::runMain(argc, argv, tables);
}
