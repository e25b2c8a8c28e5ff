// Per-thread CPU-time timers (timer_create on a thread's CPU clock with
// SIGEV_THREAD_ID) delivering SIGPROF to the thread they measure.
//
// Measured with busy threads that each spin for one second of CPU time
// (bench/cpu_timer_accuracy.cc, four runs on 15 cores): these timers give
// two threads 100 samples each and eight threads 92 to 101 each; a
// process-wide ITIMER_PROF gives two threads 75 to 124 each and eight 37 to
// 178 each, 687 to 756 of 800 in all, because it signals the process, not
// a thread, and merges expirations while a signal is pending.
//
// The handler is installed past ThreadSanitizer's signal interception
// (signal_capture.h), which would otherwise hold SIGPROF back until the
// thread enters the sanitizer's runtime, never for a busy loop.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "runner/debugging/recorder_scope.h"
#include "runner/debugging/signal_capture.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/thread_identity.h"
#include "runner/platform/thread_list.h"
#include "runner/platform/thread_observer.h"
#include "runner/recorders/cpu_sampler.h"
#include "runner/recorders/running_labels.h"
#include "runner/recorders/sample_random.h"

namespace runner::platform {

namespace {

// Drained every 100 ms, the ring holds the samples of a hundred busy
// threads; each slot is a little over a kilobyte, touched only when used.
constexpr std::size_t kRingSlots = 1024;
// Threads are seen through /proc/self/task in batches of this many.
constexpr std::size_t kMaxListedThreads = 4096;

enum SlotState : int { kFree = 0, kWriting = 1, kReady = 2 };

struct RingSlot {
  std::int64_t periods = 0;
  char threadName[16] = {};
  std::uint32_t running = 0;  // runningLabelIndex()
  StackTrace trace;
};

// Shared with the handler, which uses the __atomic builtins on them (see
// SHARDING_IN_SIGNAL_HANDLER); so does the rest of this file.
// The states sit apart from the slots, in one small array, so that finding
// a free slot or the ready ones reads a few cache lines rather than a page
// per slot, and the slots in use stay the lowest ones.
int slotStates[kRingSlots];
RingSlot ring[kRingSlots];
std::uint64_t dropped = 0;
int samplingOn = 0;
int handlersRunning = 0;

struct ThreadTimer {
  int threadId;
  timer_t timer;
};

// The account of a thread that armed its own timer (sampleCallingThread),
// so that it can settle what it is owed as it ends (see
// stopSamplingCallingThread): its CPU time when the timer was armed, the
// first expiry, and the periods its timer's signals have stood for since.
// Only the thread and its own signal handler touch it, the handler with
// the __atomic builtins.
struct OwnTimer {
  std::int64_t armedCpuNanos;
  std::int64_t firstNanos;
  std::int64_t signalledPeriods;
  // Periods the next SIGPROF that is not the timer's stands for: the
  // settlement, which the thread sends itself.
  std::int64_t settling;
  // The sampling it belongs to (see `sampling` below); 0 for none.
  std::uint64_t sampling;
};
__attribute__((tls_model("initial-exec"))) thread_local OwnTimer ownTimer{};

// Everything below is used off the signal path only. The list is never
// destroyed, as the profiler's collector may still use it while a run
// that ended early exits.
std::mutex registryLock;
std::vector<ThreadTimer>& timers = *new std::vector<ThreadTimer>;  // under registryLock
long periodNanos = 0;                                              // under registryLock
std::uint64_t firstExpiryRandom = 0;                               // under registryLock
// Counts the startCpuSampling calls, so that a thread's account from an
// earlier sampling is not taken for one of this one.
std::uint64_t sampling = 0;       // under registryLock
std::atomic<bool> active{false};  // sampleCallingThread's fast check
std::once_flag handlerInstalled;

SHARDING_IN_SIGNAL_HANDLER void onProfilingSignal(int /*signal*/, void* rawInfo,
                                                  void* /*context*/) {
  // Whatever the thread was doing when interrupted must find errno intact.
  const int savedErrno = errno;
  // Sequentially consistent with stopCpuSampling's store and load, so that
  // either the stop sees this handler running or the handler sees the stop.
  __atomic_fetch_add(&handlersRunning, 1, __ATOMIC_SEQ_CST);
  // A recorder thread's time is the profilers' own, not the run's.
  if (__atomic_load_n(&samplingOn, __ATOMIC_SEQ_CST) != 0 && !onRecorderThread) {
    const auto* info = static_cast<const siginfo_t*>(rawInfo);
    std::size_t index = 0;
    for (; index < kRingSlots; ++index) {
      int expected = kFree;
      if (__atomic_load_n(&slotStates[index], __ATOMIC_RELAXED) == kFree &&
          __atomic_compare_exchange_n(&slotStates[index], &expected, kWriting, /*weak=*/false,
                                      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        break;
      }
    }
    // si_overrun counts the expirations that passed while the signal was
    // pending: a thread that could not take it at once ran that long too.
    std::int64_t periods =
        1 + (info->si_code == SI_TIMER && info->si_overrun > 0 ? info->si_overrun : 0);
    bool settlement = false;
    if (info->si_code == SI_TIMER) {
      __atomic_fetch_add(&ownTimer.signalledPeriods, periods, __ATOMIC_RELAXED);
    } else if (const std::int64_t owed =
                   __atomic_exchange_n(&ownTimer.settling, 0, __ATOMIC_RELAXED);
               owed > 0) {
      periods = owed;
      settlement = true;
    }
    RingSlot* slot = index < kRingSlots ? &ring[index] : nullptr;
    if (slot == nullptr) {
      // What the sample stood for, so that the profile can say how much
      // CPU time it does not show.
      __atomic_fetch_add(&dropped, static_cast<std::uint64_t>(periods), __ATOMIC_RELAXED);
    } else {
      captureInSignalHandler(&slot->trace);
      // Nobody saw where a settlement's time went: its stack would be the
      // thread's way out, which would take the blame for it. It stays the
      // thread's, with no stack.
      if (settlement) slot->trace.depth = 0;
      // Taken now: a short-lived thread is gone by the time the ring is
      // drained. The system call itself, as sanitizers intercept prctl.
      slot->threadName[0] = '\0';
      ::syscall(SYS_prctl, PR_GET_NAME, slot->threadName);
      slot->threadName[sizeof slot->threadName - 1] = '\0';
      slot->running = runningLabelIndex();
      slot->periods = periods;
      __atomic_store_n(&slotStates[index], kReady, __ATOMIC_RELEASE);
    }
  }
  __atomic_fetch_sub(&handlersRunning, 1, __ATOMIC_RELEASE);
  errno = savedErrno;
}

// The CPU-time clock of another thread of this process, as the kernel
// encodes it: the complement of the thread id, shifted, with the bits for
// a per-thread scheduler clock (CPUCLOCK_PERTHREAD_MASK | CPUCLOCK_SCHED).
clockid_t threadCpuClock(int threadId) {
  return static_cast<clockid_t>((~static_cast<unsigned>(threadId) << 3) | 6);
}

// REQUIRES: registryLock held. The thread's entry, or null.
ThreadTimer* timerOf(int threadId) {
  for (ThreadTimer& entry : timers) {
    if (entry.threadId == threadId) return &entry;
  }
  return nullptr;
}

// REQUIRES: registryLock held; `entry` one of `timers`.
void deleteTimer(ThreadTimer* entry) {
  ::timer_delete(entry->timer);
  *entry = timers.back();
  timers.pop_back();
}

// The kernel disarms the timer of a thread once it is gone.
bool timerArmed(timer_t timer) {
  itimerspec left{};
  return ::timer_gettime(timer, &left) == 0 &&
         (left.it_value.tv_sec != 0 || left.it_value.tv_nsec != 0);
}

std::int64_t ownCpuNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// REQUIRES: registryLock held, sampling on. Errors as errno values; a
// thread that ended in the meantime gives EINVAL. The calling thread's own
// timer keeps its account in ownTimer.
int armTimerFor(int threadId) {
  const bool own = threadId == currentThreadId();
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGPROF;
  event._sigev_un._tid = threadId;
  timer_t timer;
  if (::timer_create(threadCpuClock(threadId), &event, &timer) != 0) return errno;
  // The first expiry at a random point of the first period, the later
  // ones a period apart, so that a thread's samples stand for its CPU time
  // without bias however short it lives. A first expiry a whole period in
  // would never sample a thread that runs 9 ms, and would cut from every
  // thread's end what ran since its last whole period, half a period on
  // average (bench/cpu_timer_accuracy.cc measures both).
  itimerspec period{};
  period.it_interval.tv_nsec = periodNanos;
  period.it_value.tv_nsec = 1 + static_cast<long>(nextSampleRandom(&firstExpiryRandom) %
                                                  static_cast<std::uint64_t>(periodNanos));
  const std::int64_t armedCpuNanos = own ? ownCpuNanos() : 0;
  if (::timer_settime(timer, 0, &period, nullptr) != 0) {
    const int error = errno;
    ::timer_delete(timer);
    return error;
  }
  timers.push_back({threadId, timer});
  if (own) {
    ownTimer.armedCpuNanos = armedCpuNanos;
    ownTimer.firstNanos = period.it_value.tv_nsec;
    __atomic_store_n(&ownTimer.signalledPeriods, 0, __ATOMIC_RELAXED);
    ownTimer.sampling = sampling;
  }
  return 0;
}

// REQUIRES: registryLock held.
void refreshLocked() {
  static int ids[kMaxListedThreads];
  const std::size_t total = listThreads(ids, kMaxListedThreads);
  const std::size_t listed = total < kMaxListedThreads ? total : kMaxListedThreads;
  // Drop the timers of threads that have ended. A disarmed timer tells an
  // ended thread from a new one that was given its id since the last look
  // (ids are reused soon on a busy machine), which would otherwise never be
  // sampled.
  for (std::size_t i = 0; i < timers.size();) {
    bool alive = false;
    for (std::size_t j = 0; j < listed && !alive; ++j) alive = ids[j] == timers[i].threadId;
    if (alive && timerArmed(timers[i].timer)) {
      ++i;
    } else {
      deleteTimer(&timers[i]);
    }
  }
  for (std::size_t j = 0; j < listed; ++j) {
    if (timerOf(ids[j]) == nullptr) armTimerFor(ids[j]);
  }
}

}  // namespace

bool startCpuSampling(int hz, std::string* error) {
  std::lock_guard<std::mutex> lock(registryLock);
  if (active.load()) {
    *error = "cpu profiling already in use";
    return false;
  }
  if (hz <= 0 || hz > 1'000'000) {
    *error = "sampling rate out of range";
    return false;
  }
  std::call_once(handlerInstalled, [] {
    // SA_RESTART: code under test blocked in read or write goes back to
    // waiting rather than seeing EINTR. SA_ONSTACK: a thread close to the
    // end of its stack has no room for the signal frame and the unwinding
    // there, but its alternate signal stack has.
    installHandlerPastSanitizers(SIGPROF, onProfilingSignal, SA_RESTART | SA_ONSTACK);
    // Threads startThread starts are sampled from their first instruction
    // on, not from the next refresh.
    setThreadStartingHook(sampleCallingThread);
  });
  periodNanos = 1'000'000'000L / hz;
  ++sampling;
  __atomic_store_n(&dropped, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&samplingOn, 1, __ATOMIC_SEQ_CST);
  // The calling thread must be sampled, or nothing would work at all.
  const int armError = armTimerFor(currentThreadId());
  if (armError != 0) {
    __atomic_store_n(&samplingOn, 0, __ATOMIC_SEQ_CST);
    *error = "timer_create: " + errnoText(armError);
    return false;
  }
  refreshLocked();
  active.store(true);
  return true;
}

bool cpuSamplingRuns() { return active.load(std::memory_order_relaxed); }

void sampleCallingThread() {
  if (!active.load(std::memory_order_relaxed)) return;
  // The sampler's own lock and memory, on whichever thread starts.
  const RecorderScope samplersOwnWork;
  std::lock_guard<std::mutex> lock(registryLock);
  if (!active.load()) return;
  const int self = currentThreadId();
  if (ThreadTimer* entry = timerOf(self)) {
    if (ownTimer.sampling == sampling && timerArmed(entry->timer)) return;
    // Armed by a refresh that found the thread first, which leaves it no
    // account to settle, or left by an ended thread that had this id: the
    // thread arms its own.
    deleteTimer(entry);
  }
  armTimerFor(self);
}

void stopSamplingCallingThread() {
  if (!active.load(std::memory_order_relaxed)) return;
  std::int64_t owed = 0;
  {
    std::lock_guard<std::mutex> lock(registryLock);
    if (!active.load()) return;
    ThreadTimer* entry = timerOf(currentThreadId());
    if (entry == nullptr) return;
    // A signal of the timer still pending goes with it; one delivered on
    // the way out of this call is in the account.
    deleteTimer(entry);
    if (ownTimer.sampling == sampling) {
      const std::int64_t ran = ownCpuNanos() - ownTimer.armedCpuNanos;
      const std::int64_t due =
          ran < ownTimer.firstNanos ? 0 : 1 + (ran - ownTimer.firstNanos) / periodNanos;
      owed = due - __atomic_load_n(&ownTimer.signalledPeriods, __ATOMIC_RELAXED);
      ownTimer.sampling = 0;
    }
  }
  // The kernel looks at a thread's CPU-time timers only at the scheduler's
  // tick, and only while the thread runs: the expirations since it last
  // looked, and those whose signal was still pending, would end with the
  // thread. On cores shared by more busy threads than they hold, threads
  // of 10 to 40 ms lost four fifths of their time that way, and on an idle
  // machine every thread loses a fifth of a period on average
  // (bench/cpu_timer_accuracy.cc). The thread takes them as one sample of
  // its own on its way out, with no stack, since nobody saw where that time
  // went.
  if (owed > 0) {
    __atomic_store_n(&ownTimer.settling, owed, __ATOMIC_RELAXED);
    ::syscall(SYS_tgkill, ::getpid(), currentThreadId(), SIGPROF);
  }
}

void refreshSampledThreads() {
  std::lock_guard<std::mutex> lock(registryLock);
  if (active.load()) refreshLocked();
}

void drainCpuSamples(const CpuSampleConsumer& consume) {
  std::vector<std::string> labels = indexedRunningLabels();
  for (std::size_t i = 0; i < kRingSlots; ++i) {
    if (__atomic_load_n(&slotStates[i], __ATOMIC_ACQUIRE) != kReady) continue;
    const std::uint32_t running = ring[i].running;
    // Named since the copy.
    if (running > labels.size()) labels = indexedRunningLabels();
    consume(ring[i].trace, ring[i].threadName,
            running == 0 || running > labels.size() ? std::string_view() : labels[running - 1],
            ring[i].periods);
    __atomic_store_n(&slotStates[i], kFree, __ATOMIC_RELEASE);
  }
}

void stopCpuSampling() {
  std::lock_guard<std::mutex> lock(registryLock);
  if (!active.load()) return;
  active.store(false);
  __atomic_store_n(&samplingOn, 0, __ATOMIC_SEQ_CST);
  for (const ThreadTimer& entry : timers) ::timer_delete(entry.timer);
  timers.clear();
  // A handler that started before the stop finishes its slot; one that
  // starts now returns at once. Either way it is short.
  while (__atomic_load_n(&handlersRunning, __ATOMIC_SEQ_CST) != 0) std::this_thread::yield();
}

std::uint64_t droppedCpuSamples() { return __atomic_load_n(&dropped, __ATOMIC_RELAXED); }

}  // namespace runner::platform
