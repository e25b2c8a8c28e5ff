// A runner whose examples keep threads of their own busy, so that the CPU
// profile has something to show on threads the runner did not start, and
// the tests a truth to hold it to: each thread spins for a fixed amount of
// its own CPU time and then writes what its CPU-time clock says, and each
// example writes the process's CPU time over its run, both on standard
// error as lines "cpu-thread TID NANOS" and "cpu-run NANOS". Pick one with
// -test.run='^Name$'.

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runner/main/run.h"
#include "runner/main/tables.h"
#include "runner/platform/thread_identity.h"
#include "runner/profile/cpu_spin.h"

namespace {

constexpr std::int64_t kMillis = 1'000'000;

void report(const std::string& line) {
  // One write per line, so that lines of threads ending together stay whole.
  const ssize_t ignored = ::write(2, line.data(), line.size());
  static_cast<void>(ignored);
}

// Spins for `nanos` of the calling thread's CPU time and reports the
// thread's CPU time since it started.
void spinAndReport(std::int64_t nanos) {
  runner::profile::spinOnThreadCpu(nanos);
  report("cpu-thread " + std::to_string(runner::platform::currentThreadId()) + " " +
         std::to_string(runner::profile::threadCpuNanos()) + "\n");
}

std::int64_t processCpuNanos() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto nanos = [](const timeval& t) {
    return std::int64_t{t.tv_sec} * 1'000'000'000 + std::int64_t{t.tv_usec} * 1000;
  };
  return nanos(usage.ru_utime) + nanos(usage.ru_stime);
}

// Reports the process's CPU time over the example's life.
class RunCpu {
 public:
  RunCpu() : start_(processCpuNanos()) {}
  RunCpu(const RunCpu&) = delete;
  RunCpu& operator=(const RunCpu&) = delete;
  ~RunCpu() { report("cpu-run " + std::to_string(processCpuNanos() - start_) + "\n"); }

 private:
  const std::int64_t start_;
};

void namedBusyThread(const char* name, std::int64_t nanos) {
  ::pthread_setname_np(::pthread_self(), name);
  spinAndReport(nanos);
}

// Threads of code under test, which the runner knows nothing of, named.
void Example_BusyTwoThreads() {
  {
    const RunCpu run;
    std::thread first(namedBusyThread, "busy-first", 1250 * kMillis);
    std::thread second(namedBusyThread, "busy-second", 1250 * kMillis);
    first.join();
    second.join();
  }
  std::fputs("done\n", stdout);
}

// Threads that keep the name they inherit, the program's, through
// pthread_create itself.
void* unnamedBusyThread(void*) {
  spinAndReport(600 * kMillis);
  return nullptr;
}

void Example_UnnamedThreads() {
  {
    const RunCpu run;
    pthread_t threads[4];
    for (pthread_t& thread : threads)
      ::pthread_create(&thread, nullptr, unnamedBusyThread, nullptr);
    for (pthread_t thread : threads) ::pthread_join(thread, nullptr);
  }
  std::fputs("done\n", stdout);
}

// Twenty threads one after another, each living 10 to 40 ms, beside one
// that runs the whole time.
void Example_ShortThreads() {
  {
    const RunCpu run;
    std::thread steady(spinAndReport, 2500 * kMillis);
    for (int i = 0; i < 20; ++i) {
      std::thread brief(spinAndReport, (10 + 30 * i / 19) * kMillis);
      brief.join();
    }
    steady.join();
  }
  std::fputs("done\n", stdout);
}

const runner::ExampleRecord kExamples[] = {
    {"Example_BusyTwoThreads", Example_BusyTwoThreads, "done\n", false},
    {"Example_UnnamedThreads", Example_UnnamedThreads, "done\n", false},
    {"Example_ShortThreads", Example_ShortThreads, "done\n", false},
};

}  // namespace

int main(int argc, char** argv) {
  const runner::Tables tables{{}, {}, kExamples};
  runner::runMain(argc, argv, tables);
}
