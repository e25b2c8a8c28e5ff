// How evenly two ways of sampling processor time spread their samples over
// busy threads: a process-wide ITIMER_PROF, and a timer per thread on the
// thread's own CPU-time clock that signals that thread (what the CPU
// profiler uses, runner/recorders/cpu_sampler_linux.cc). Each busy thread
// spins for the same CPU time, so each should get the same number of
// samples, 100 per second of CPU time:
//
//   cpu_timer_accuracy [threads...]        default: 2 8
//   taskset -c 0 cpu_timer_accuracy 2      two threads sharing one core
//
// A plain program with only the C library: the process-wide timer is not
// something the runner has.

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxThreads = 64;
constexpr long kPeriodNanos = 10'000'000;
constexpr double kBusySeconds = 1.0;

std::atomic<int> samples[kMaxThreads];
thread_local int slot = -1;
std::atomic<int> ready{0};
std::atomic<bool> go{false};

void onProfilingSignal(int) {
  if (slot >= 0) samples[slot].fetch_add(1, std::memory_order_relaxed);
}

double threadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void spin(int index, bool perThreadTimer) {
  slot = index;
  timer_t timer{};
  if (perThreadTimer) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGPROF;
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer);
    const itimerspec everyPeriod{{0, kPeriodNanos}, {0, kPeriodNanos}};
    timer_settime(timer, 0, &everyPeriod, nullptr);
  }
  ++ready;
  while (!go) {
  }
  const double start = threadCpuSeconds();
  volatile unsigned long sink = 0;
  while (threadCpuSeconds() - start < kBusySeconds) {
    for (int i = 0; i < 10'000; ++i) sink = sink + static_cast<unsigned long>(i);
  }
  if (perThreadTimer) timer_delete(timer);
}

void measure(int threads, bool perThreadTimer) {
  for (auto& count : samples) count = 0;
  ready = 0;
  go = false;
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back(spin, i, perThreadTimer);
  while (ready < threads) {
  }
  const itimerval on{{0, kPeriodNanos / 1000}, {0, kPeriodNanos / 1000}};
  const itimerval off{};
  if (!perThreadTimer) setitimer(ITIMER_PROF, &on, nullptr);
  go = true;
  for (std::thread& worker : workers) worker.join();
  if (!perThreadTimer) setitimer(ITIMER_PROF, &off, nullptr);

  int total = 0, least = 1 << 30, most = 0;
  for (int i = 0; i < threads; ++i) {
    const int n = samples[i];
    total += n;
    least = n < least ? n : least;
    most = n > most ? n : most;
  }
  const int expected = static_cast<int>(kBusySeconds * 1e9 / kPeriodNanos);
  std::printf("%-16s %2d threads: %5d samples of %5d, per thread %3d to %3d of %d\n",
              perThreadTimer ? "per-thread timer" : "ITIMER_PROF", threads, total,
              expected * threads, least, most, expected);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = onProfilingSignal;
  action.sa_flags = SA_RESTART;
  sigaction(SIGPROF, &action, nullptr);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {2, 8};
  for (int threads : counts) {
    if (threads < 1 || threads > kMaxThreads) continue;
    measure(threads, /*perThreadTimer=*/false);
    measure(threads, /*perThreadTimer=*/true);
  }
}
