// The stacks of all threads: each thread unwinds its own stack in a signal
// handler, because only the thread itself can do that reliably while it
// runs. The handler writes into a preallocated slot and posts an atomic
// counter that the dumping thread waits on through a futex; it allocates
// nothing and takes no lock, so a thread interrupted inside malloc or while
// holding any lock answers all the same and then carries on. The dumping
// thread does all the symbolising afterwards.

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runner/platform/clock.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/stack_dump.h"
#include "runner/platform/stack_internal.h"

namespace runner::platform {

namespace stack_internal {

namespace {

// glibc keeps the first real-time signals for itself and SIGRTMIN already
// accounts for them; the offset keeps clear of the low ones that other
// libraries tend to pick.
constexpr int kDumpSignalOffset = 7;
int dumpSignal() { return SIGRTMIN + kDumpSignalOffset; }

constexpr std::size_t kMaxThreads = 256;
constexpr std::int64_t kAnswerWaitNanos = 1'000'000'000;
// A thread that started to answer just before the deadline is almost done.
constexpr std::int64_t kFinishWaitNanos = 100'000'000;
// A second dump (a crash during an alarm's dump, say) waits this long for
// the first before it gives up on the other threads.
constexpr std::int64_t kDumpLockWaitNanos = 5'000'000'000;

// A slot's state and the thread it is meant for share one word, so that a
// late answer to an earlier dump can never take a slot meant for another
// thread.
enum SlotState : std::uint64_t { kFree = 0, kRequested = 1, kCapturing = 2, kDone = 3 };

constexpr std::uint64_t slotWord(int threadId, SlotState state) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(threadId)) << 8) | state;
}
constexpr SlotState stateOf(std::uint64_t word) { return static_cast<SlotState>(word & 0xff); }

struct Slot {
  std::atomic<std::uint64_t> word{kFree};
  StackTrace trace;
};

Slot slots[kMaxThreads];
// Bumped by every answer; the dumping thread sleeps on it.
std::atomic<int> answers{0};
// The thread that is dumping, 0 when none; dumps take turns.
std::atomic<int> dumpOwner{0};
// A thread that never shows in dumps.
std::atomic<int> hiddenThread{0};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<int>) == sizeof(int));

long futex(std::atomic<int>* word, int op, int value, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

void wakeAll(std::atomic<int>* word) { futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr); }

// Sleeps while *word holds `expected`, until `deadline` at the latest.
void waitWhile(std::atomic<int>* word, int expected, std::int64_t deadline) {
  const std::int64_t left = deadline - monotonicNanos();
  if (left <= 0) return;
  timespec timeout;
  timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
  timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
  futex(word, FUTEX_WAIT_PRIVATE, expected, &timeout);
}

void onDumpSignal(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {
  // Whatever the thread was doing when interrupted must find errno intact.
  const int savedErrno = errno;
  const int self = currentThreadId();
  for (Slot& slot : slots) {
    std::uint64_t expected = slotWord(self, kRequested);
    if (!slot.word.compare_exchange_strong(expected, slotWord(self, kCapturing),
                                           std::memory_order_acquire)) {
      continue;
    }
    captureInSignalHandler(&slot.trace);
    slot.word.store(slotWord(self, kDone), std::memory_order_release);
    answers.fetch_add(1, std::memory_order_release);
    wakeAll(&answers);
    break;
  }
  errno = savedErrno;
}

void installDumpHandler() {
  struct sigaction action = {};
  action.sa_sigaction = onDumpSignal;
  // SA_RESTART: a thread blocked in read or write goes back to waiting
  // instead of seeing EINTR. SA_ONSTACK: a thread close to the end of its
  // stack still has room to unwind.
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(dumpSignal(), &action, nullptr);
}

// Takes the dump's turn; false when this thread already holds it (a fault
// while dumping) or the holder did not finish in time.
bool acquireDumpTurn(int self) {
  const std::int64_t deadline = monotonicNanos() + kDumpLockWaitNanos;
  for (;;) {
    int owner = 0;
    if (dumpOwner.compare_exchange_strong(owner, self, std::memory_order_acquire)) return true;
    if (owner == self || monotonicNanos() >= deadline) return false;
    waitWhile(&dumpOwner, owner, deadline);
  }
}

void releaseDumpTurn() {
  dumpOwner.store(0, std::memory_order_release);
  wakeAll(&dumpOwner);
}

// Lists the threads with getdents64 into a fixed array: opendir would
// allocate, and the crash path calls this too. Returns how many threads
// there are, which may exceed `capacity`.
std::size_t listThreads(int* ids, std::size_t capacity) {
  const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t count = 0;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      int id = 0;
      const char* p = entry->d_name;
      if (*p < '0' || *p > '9') continue;
      for (; *p >= '0' && *p <= '9'; ++p) id = id * 10 + (*p - '0');
      if (count < capacity) ids[count] = id;
      ++count;
    }
  }
  ::close(fd);
  return count;
}

// Whether the thread has the dump signal blocked, from the SigBlk line of
// its status file; such a thread would never answer, so it is not waited
// for.
bool blocksDumpSignal(int threadId) {
  const std::string path = "/proc/self/task/" + std::to_string(threadId) + "/status";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string status;
  char buffer[1024];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    status.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return false;
  const std::uint64_t mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return (mask >> (dumpSignal() - 1)) & 1;
}

enum class Outcome { kAnswered, kBlocked, kExited, kSilent, kNoSlot };

struct Request {
  int threadId = 0;
  // Taken before the thread is signalled: the signal can end a sleep or a
  // pause early, and what the thread was doing is what the dump is for.
  std::string header;
  Slot* slot = nullptr;
  Outcome outcome = Outcome::kSilent;
};

// Hands out slots in order, so that none serves twice in one dump.
Slot* nextFreeSlot(std::size_t* next) {
  for (; *next < kMaxThreads; ++*next) {
    Slot& slot = slots[*next];
    const SlotState state = stateOf(slot.word.load(std::memory_order_acquire));
    // A slot still capturing for a thread that answered an earlier dump too
    // late stays with that thread.
    if (state == kFree || state == kDone) {
      ++*next;
      return &slot;
    }
  }
  return nullptr;
}

bool allAnswered(const Request* requests, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (requests[i].slot == nullptr) continue;
    const SlotState state = stateOf(requests[i].slot->word.load(std::memory_order_acquire));
    if (state != kDone) return false;
  }
  return true;
}

std::string noStackLine(Outcome outcome) {
  switch (outcome) {
    case Outcome::kBlocked: return "\t(no stack: the thread blocks the dump signal)\n";
    case Outcome::kExited: return "\t(no stack: the thread ended before it could answer)\n";
    case Outcome::kSilent: return "\t(no stack: the thread did not answer within 1s)\n";
    case Outcome::kNoSlot: return "\t(no stack: too many threads to dump them all)\n";
    case Outcome::kAnswered: break;
  }
  return "";
}

}  // namespace

void hideFromDumps(int threadId) { hiddenThread.store(threadId, std::memory_order_relaxed); }

void dumpThreads(int fd, const StackTrace& first, std::string_view firstState) {
  const int self = currentThreadId();
  if (!acquireDumpTurn(self)) {
    // Only the first thread's program counters can be shown now;
    // symbolising could be what failed.
    writeAll(fd, "thread " + std::to_string(first.threadId) + " [" + std::string(firstState) +
                     "]:\n");
    writeRawStack(fd, first);
    return;
  }
  installDumpHandler();
  const std::string firstHeader = threadHeader(first.threadId, firstState);
  const int hidden = hiddenThread.load(std::memory_order_relaxed);

  static int ids[kMaxThreads];
  // Leaked, so that a dump still works while static destructors run.
  static auto* const requests = new Request[kMaxThreads];
  const std::size_t total = listThreads(ids, kMaxThreads);
  const std::size_t listed = total < kMaxThreads ? total : kMaxThreads;
  std::size_t count = 0;
  std::size_t nextSlot = 0;
  const pid_t pid = ::getpid();
  for (std::size_t i = 0; i < listed; ++i) {
    // The first thread's stack is at hand already, and a thread dumping
    // for another is machinery, not part of the story.
    if (ids[i] == self || ids[i] == first.threadId || ids[i] == hidden) continue;
    Request& request = requests[count++];
    request = Request{ids[i], threadHeader(ids[i], threadState(ids[i])), nullptr,
                      Outcome::kSilent};
    if (blocksDumpSignal(ids[i])) {
      request.outcome = Outcome::kBlocked;
      continue;
    }
    request.slot = nextFreeSlot(&nextSlot);
    if (request.slot == nullptr) {
      request.outcome = Outcome::kNoSlot;
      continue;
    }
    request.slot->word.store(slotWord(ids[i], kRequested), std::memory_order_release);
    if (::syscall(SYS_tgkill, pid, ids[i], dumpSignal()) != 0) {
      request.outcome = Outcome::kExited;
      request.slot->word.store(kFree, std::memory_order_release);
      request.slot = nullptr;
    }
  }

  const std::int64_t deadline = monotonicNanos() + kAnswerWaitNanos;
  for (;;) {
    const int seen = answers.load(std::memory_order_acquire);
    if (allAnswered(requests, count) || monotonicNanos() >= deadline) break;
    waitWhile(&answers, seen, deadline);
  }
  for (std::size_t i = 0; i < count; ++i) {
    Request& request = requests[i];
    if (request.slot == nullptr) continue;
    std::uint64_t word = slotWord(request.threadId, kRequested);
    // Withdraw the request; a signal that arrives later finds nothing to do.
    if (request.slot->word.compare_exchange_strong(word, kFree, std::memory_order_acq_rel)) {
      request.slot = nullptr;
      continue;
    }
    const std::int64_t finishBy = monotonicNanos() + kFinishWaitNanos;
    while (stateOf(request.slot->word.load(std::memory_order_acquire)) == kCapturing &&
           monotonicNanos() < finishBy) {
      const int seen = answers.load(std::memory_order_acquire);
      if (stateOf(request.slot->word.load(std::memory_order_acquire)) != kCapturing) break;
      waitWhile(&answers, seen, finishBy);
    }
    if (stateOf(request.slot->word.load(std::memory_order_acquire)) == kDone) {
      request.outcome = Outcome::kAnswered;
    } else {
      request.slot = nullptr;
    }
  }

  writeAll(fd, firstHeader + formatFrames(first));
  for (std::size_t i = 0; i < count; ++i) {
    const Request& request = requests[i];
    std::string text = "\n" + request.header;
    if (request.outcome == Outcome::kAnswered) {
      text += formatFrames(request.slot->trace);
      request.slot->word.store(kFree, std::memory_order_release);
    } else {
      text += noStackLine(request.outcome);
    }
    writeAll(fd, text);
  }
  if (total > listed) {
    writeAll(fd, "\n..." + std::to_string(total - listed) + " more threads not shown...\n");
  }
  releaseDumpTurn();
}

}  // namespace stack_internal

void dumpAllThreadStacks(int fd) {
  StackTrace trace;
  // Leave this function out: the stack begins where the dump was asked for.
  captureStack(&trace, 1);
  stack_internal::dumpThreads(fd, trace, "running, dumping stacks");
}

}  // namespace runner::platform
