// A runner whose examples keep threads of their own busy, so that the CPU
// profile has something to show on threads the runner did not start, and
// the tests a truth to hold it to: each thread spins for a fixed amount of
// its own CPU time and then writes what its CPU-time clock says, and each
// example writes the process's CPU time over its run, both on standard
// error as lines "cpu-thread TID NANOS" and "cpu-run NANOS". Further
// examples and a benchmark spin and then end the process in the ways a run
// can end. Pick one with -test.run='^Name$'.

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runner/crash/panic.h"
#include "runner/debugging/keep_frame.h"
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

// What the endings leave in the profile: 300 ms in spinOnThreadCpu.
constexpr std::int64_t kBeforeTheEnd = 300 * kMillis;

void Example_Spin() {
  runner::profile::spinOnThreadCpu(kBeforeTheEnd);
  std::fputs("done\n", stdout);
}

void Example_SpinThenExit() {
  runner::profile::spinOnThreadCpu(kBeforeTheEnd);
  std::exit(3);
}

// Raised rather than provoked, so that a sanitizer's own checks do not turn
// it into another signal.
void Example_SpinThenFault() {
  runner::profile::spinOnThreadCpu(kBeforeTheEnd);
  std::raise(SIGSEGV);
  SHARDING_KEEP_FRAME();
}

// Ends the process from the benchmark's own thread.
void BenchmarkSpinThenPanic(runner::BenchHandle*) {
  runner::profile::spinOnThreadCpu(kBeforeTheEnd);
  runner::panic("spun");
}

const runner::ExampleRecord kExamples[] = {
    {"Example_BusyTwoThreads", Example_BusyTwoThreads, "done\n", false},
    {"Example_UnnamedThreads", Example_UnnamedThreads, "done\n", false},
    {"Example_ShortThreads", Example_ShortThreads, "done\n", false},
    {"Example_Spin", Example_Spin, "done\n", false},
    {"Example_SpinThenExit", Example_SpinThenExit, "", false},
    {"Example_SpinThenFault", Example_SpinThenFault, "", false},
};

const runner::BenchmarkRecord kBenchmarks[] = {
    {"BenchmarkSpinThenPanic", BenchmarkSpinThenPanic},
};

}  // namespace

int main(int argc, char** argv) {
  const runner::Tables tables{{}, kBenchmarks, kExamples};
  runner::runMain(argc, argv, tables);
}
