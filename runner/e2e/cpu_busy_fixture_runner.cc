// A runner whose one example keeps two threads of its own busy, so that
// its CPU profile has something to show on threads the runner did not
// start: each spins for a fixed amount of its own CPU time.

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <thread>

#include "runner/main/run.h"
#include "runner/main/tables.h"
#include "runner/profile/cpu_spin.h"

namespace {

// 40 sampling periods of each thread's CPU time.
constexpr std::int64_t kBusyNanos = 400'000'000;

void busyThread(const char* name) {
  ::pthread_setname_np(::pthread_self(), name);
  runner::profile::spinOnThreadCpu(kBusyNanos);
}

// Threads of code under test, which the runner knows nothing of.
void Example_BusyTwoThreads() {
  std::thread first(busyThread, "busy-first");
  std::thread second(busyThread, "busy-second");
  first.join();
  second.join();
  std::fputs("done\n", stdout);
}

const runner::ExampleRecord kExamples[] = {
    {"Example_BusyTwoThreads", Example_BusyTwoThreads, "done\n", false},
};

}  // namespace

int main(int argc, char** argv) {
  const runner::Tables tables{{}, {}, kExamples};
  runner::runMain(argc, argv, tables);
}
