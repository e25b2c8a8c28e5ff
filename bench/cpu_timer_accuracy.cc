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
// And how short threads fare with a timer per thread, by when it is armed:
//
//   cpu_timer_accuracy short [rounds]      default: 10 rounds
//
// Each round starts twenty threads one after another, spinning 10 to 40 ms
// of CPU time each, and counts each one's samples against its own CPU time:
// with the timer armed by a look at the process every 100 ms (the thread
// samples from the look that finds it), armed by the thread as it starts
// with the first expiry a whole period in, armed as it starts with the
// first expiry at a random point of the first period, and that again with
// the expirations the kernel had not signalled yet taken as the thread
// ends (what the runner's sampler does).
//
// A plain program with only the C library: the process-wide timer is not
// something the runner has.

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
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

// A timer's signal stands for the expirations that passed while it was
// pending too.
void onProfilingSignal(int, siginfo_t* info, void*) {
  const int periods =
      1 + (info->si_code == SI_TIMER && info->si_overrun > 0 ? info->si_overrun : 0);
  if (slot >= 0) samples[slot].fetch_add(periods, std::memory_order_relaxed);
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

// Short threads.

enum class Arming { kByLook, kAtStartWholePeriod, kAtStartRandomPhase, kRandomPhaseSettled };

constexpr int kShortThreads = 20;
std::atomic<int> shortTid[kShortThreads];
std::atomic<bool> shortArmed[kShortThreads];
std::atomic<bool> looking{false};

timer_t armTimer(int tid, long firstNanos) {
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGPROF;
  event._sigev_un._tid = tid;
  // The CPU-time clock of thread `tid`, as the kernel encodes it.
  const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
  timer_t timer{};
  timer_create(clock, &event, &timer);
  const itimerspec everyPeriod{{0, kPeriodNanos}, {0, firstNanos}};
  timer_settime(timer, 0, &everyPeriod, nullptr);
  return timer;
}

// What the sampler did before threads armed their own timers: every
// 100 ms, a timer for each thread that has none.
void lookEvery100ms(std::vector<timer_t>* timers) {
  while (looking.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < kShortThreads; ++i) {
      const int tid = shortTid[i].load();
      if (tid != 0 && !shortArmed[i].exchange(true)) timers->push_back(armTimer(tid, kPeriodNanos));
    }
  }
}

struct ShortResult {
  double profiledMs = 0, cpuMs = 0, absErrorMs = 0, worstErrorMs = 0;
  int threads = 0, neverSampled = 0;
};

void shortThread(int index, long spinNanos, Arming arming, long firstNanos, ShortResult* result) {
  slot = index;
  const int tid = static_cast<int>(syscall(SYS_gettid));
  timer_t timer{};
  if (arming == Arming::kByLook) {
    shortTid[index].store(tid);
  } else {
    firstNanos = arming == Arming::kAtStartWholePeriod ? kPeriodNanos : firstNanos;
    timer = armTimer(tid, firstNanos);
  }
  const double start = threadCpuSeconds();
  volatile unsigned long sink = 0;
  while (threadCpuSeconds() - start < static_cast<double>(spinNanos) / 1e9) {
    for (int i = 0; i < 10'000; ++i) sink = sink + static_cast<unsigned long>(i);
  }
  const double cpuMs = threadCpuSeconds() * 1e3;
  if (arming == Arming::kByLook) {
    shortTid[index].store(0);
  } else {
    timer_delete(timer);
  }
  if (arming == Arming::kRandomPhaseSettled) {
    // The expirations the kernel had not signalled when the thread ended,
    // taken as the runner's sampler takes them.
    const auto ran = static_cast<long>((threadCpuSeconds() - start) * 1e9);
    const long due = ran < firstNanos ? 0 : 1 + (ran - firstNanos) / kPeriodNanos;
    if (due > samples[index].load()) samples[index].store(static_cast<int>(due));
  }
  const double profiledMs = samples[index].load() * (kPeriodNanos / 1e6);
  const double error = profiledMs - cpuMs;
  result->profiledMs += profiledMs;
  result->cpuMs += cpuMs;
  result->absErrorMs += std::fabs(error);
  result->worstErrorMs = std::max(result->worstErrorMs, std::fabs(error));
  result->neverSampled += samples[index].load() == 0 ? 1 : 0;
  ++result->threads;
}

void measureShort(Arming arming, int rounds) {
  std::mt19937_64 random(12345);
  ShortResult result;
  std::vector<timer_t> lookTimers;
  looking = arming == Arming::kByLook;
  std::thread looker;
  if (looking) looker = std::thread(lookEvery100ms, &lookTimers);
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < kShortThreads; ++i) {
      samples[i] = 0;
      shortArmed[i] = false;
      const long spinNanos = (10 + 30L * i / (kShortThreads - 1)) * 1'000'000;
      const long firstNanos = 1 + static_cast<long>(random() % kPeriodNanos);
      std::thread brief(shortThread, i, spinNanos, arming, firstNanos, &result);
      brief.join();
    }
  }
  looking = false;
  if (looker.joinable()) looker.join();
  for (timer_t timer : lookTimers) timer_delete(timer);
  const char* name = arming == Arming::kByLook               ? "look every 100 ms"
                     : arming == Arming::kAtStartWholePeriod ? "at start, 10 ms in"
                     : arming == Arming::kAtStartRandomPhase ? "at start, random phase"
                                                             : "random phase, settled";
  std::printf(
      "%-24s %3d threads: %6.0f of %6.0f ms (%+5.1f%%), per thread off by %4.1f ms on average, "
      "%4.1f at most, %3d never sampled\n",
      name, result.threads, result.profiledMs, result.cpuMs,
      100.0 * (result.profiledMs - result.cpuMs) / result.cpuMs, result.absErrorMs / result.threads,
      result.worstErrorMs, result.neverSampled);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_sigaction = onProfilingSignal;
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(SIGPROF, &action, nullptr);
  if (argc > 1 && std::string(argv[1]) == "short") {
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    for (Arming arming : {Arming::kByLook, Arming::kAtStartWholePeriod, Arming::kAtStartRandomPhase,
                          Arming::kRandomPhaseSettled}) {
      measureShort(arming, rounds);
    }
    return 0;
  }
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {2, 8};
  for (int threads : counts) {
    if (threads < 1 || threads > kMaxThreads) continue;
    measure(threads, /*perThreadTimer=*/false);
    measure(threads, /*perThreadTimer=*/true);
  }
}
