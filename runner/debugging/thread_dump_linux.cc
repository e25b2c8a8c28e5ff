// The stacks of all threads: each thread unwinds its own stack in a signal
// handler, because only the thread itself can do that reliably while it
// runs. The handler writes into a preallocated slot and posts a counter
// that the dumping thread waits on through a futex; it allocates nothing
// and takes no lock, so a thread interrupted inside malloc or while holding
// any lock answers all the same and then carries on. The dumping thread
// does all the symbolising afterwards.
//
// Under ThreadSanitizer the handler is installed past the sanitizer's
// interception of sigaction (see signal_install_linux.cc).

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "runner/debugging/internal/report_layout.h"
#include "runner/debugging/internal/thread_dumps.h"
#include "runner/debugging/signal_capture.h"
#include "runner/debugging/stack_trace.h"
#include "runner/debugging/thread_dump.h"
#include "runner/platform/clock.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/futex.h"
#include "runner/platform/thread_identity.h"
#include "runner/platform/thread_list.h"
#include "runner/platform/thread_state.h"

#if defined(__SANITIZE_THREAD__)
// The dump handler runs past ThreadSanitizer (see above). In it, libunwind
// calls C library functions the sanitizer intercepts (sigprocmask, its
// mutex, dl_iterate_phdr), which would run the sanitizer's runtime inside a
// handler it knows nothing about and show libunwind's lazily initialised
// state as racing. Calls made from libunwind are left alone.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libunwind.so\n"; }
#endif

namespace runner::platform {

namespace stack_internal {

namespace {

// glibc keeps the first real-time signals for itself and SIGRTMIN already
// accounts for them; the offset keeps clear of the low ones that other
// libraries tend to pick.
constexpr int kDumpSignalOffset = 7;
int dumpSignal() { return SIGRTMIN + kDumpSignalOffset; }

constexpr std::size_t kMaxThreads = 256;
// Generous, for a loaded machine or a sanitizer build: the wait ends as soon
// as every thread has answered.
constexpr std::int64_t kAnswerWaitNanos = 3'000'000'000;
// How long a thread that has not answered yet may keep the signal blocked
// before it is given up on.
constexpr std::int64_t kBlockedCheckNanos = 20'000'000;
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

// Slot words and the answer counter are shared with the handler, which
// uses the __atomic builtins on them (see SHARDING_IN_SIGNAL_HANDLER); the
// dumping thread does the same.
struct Slot {
  std::uint64_t word = kFree;
  StackTrace trace;
};

Slot slots[kMaxThreads];
// Bumped by every answer; the dumping thread sleeps on it.
int answers = 0;
// The thread that is dumping, 0 when none; dumps take turns.
std::atomic<int> dumpOwner{0};
// A thread that never shows in dumps.
std::atomic<int> hiddenThread{0};

std::uint64_t loadWord(const Slot& slot) { return __atomic_load_n(&slot.word, __ATOMIC_ACQUIRE); }
void storeWord(Slot& slot, std::uint64_t word) {
  __atomic_store_n(&slot.word, word, __ATOMIC_RELEASE);
}

SHARDING_IN_SIGNAL_HANDLER void onDumpSignal(int /*signal*/, void* /*info*/, void* /*context*/) {
  // Whatever the thread was doing when interrupted must find errno intact.
  const int savedErrno = errno;
  const int self = currentThreadId();
  for (Slot& slot : slots) {
    std::uint64_t expected = slotWord(self, kRequested);
    if (!__atomic_compare_exchange_n(&slot.word, &expected, slotWord(self, kCapturing),
                                     /*weak=*/false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      continue;
    }
    captureInSignalHandler(&slot.trace);
    __atomic_store_n(&slot.word, slotWord(self, kDone), __ATOMIC_RELEASE);
    __atomic_fetch_add(&answers, 1, __ATOMIC_RELEASE);
    futexWakeAll(&answers);
    break;
  }
  errno = savedErrno;
}

}  // namespace

namespace {

// Returns 0, or the errno of the failure.
int installDumpHandler() {
  // SA_RESTART: a thread blocked in read or write goes back to waiting
  // instead of seeing EINTR. SA_ONSTACK: a thread close to the end of its
  // stack still has room to unwind. SA_NODEFER: a thread on its way out of
  // the handler does not look, to the next dump, as if it blocked the
  // signal.
  return installHandlerPastSanitizers(dumpSignal(), onDumpSignal,
                                      SA_RESTART | SA_ONSTACK | SA_NODEFER);
}

// Takes the dump's turn; false when this thread already holds it (a fault
// while dumping) or the holder did not finish in time.
bool acquireDumpTurn(int self) {
  const std::int64_t deadline = monotonicNanos() + kDumpLockWaitNanos;
  for (;;) {
    int owner = 0;
    if (dumpOwner.compare_exchange_strong(owner, self, std::memory_order_acquire)) return true;
    if (owner == self || monotonicNanos() >= deadline) return false;
    futexWaitUntil(&dumpOwner, owner, deadline);
  }
}

void releaseDumpTurn() {
  dumpOwner.store(0, std::memory_order_release);
  futexWakeAll(&dumpOwner);
}

// The dump's own descriptor of /proc/self/task, opened before it is
// needed: a process out of descriptors must still be able to list its
// threads. -1 when it could not be opened. Used only by the thread holding
// the dump's turn, and by prepareDumps before any dump.
int dumpTaskDirectory = -1;
int dumpTaskDirectoryError = 0;

void openDumpTaskDirectory() {
  if (dumpTaskDirectory >= 0) return;
  dumpTaskDirectory = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  dumpTaskDirectoryError = dumpTaskDirectory < 0 ? errno : 0;
}

// The threads for a dump: how many there are (which may exceed `capacity`),
// or -1 with errno set when they can't be listed. The directory's
// descriptor is closed afterwards, so that reading the threads' names and
// symbolising have a descriptor to use even when the process has run out
// of them; the dump opens it again when it is done.
long listThreadsForDump(int* ids, std::size_t capacity) {
  openDumpTaskDirectory();
  if (dumpTaskDirectory < 0) {
    errno = dumpTaskDirectoryError;
    return -1;
  }
  const int fd = dumpTaskDirectory;
  dumpTaskDirectory = -1;
  // A second dump reads the directory again from its start.
  const long count =
      ::lseek(fd, 0, SEEK_SET) == 0 ? static_cast<long>(listThreadsIn(fd, ids, capacity)) : 0;
  ::close(fd);
  return count;
}

// A thread may block all signals for a moment (in another handler, or
// around a critical section of its own); only one that keeps the signal
// blocked while it sleeps is given up on. One that is runnable with the
// signal blocked is about to let it in, as a thread just started does once
// it has its alternate stack (on a loaded machine it can wait long for the
// processor first): it is waited for until `deadline`.
bool keepsBlockingDumpSignal(int threadId, std::int64_t deadline) {
  constexpr int kChecks = 20;
  for (int check = 0; check < kChecks && monotonicNanos() < deadline;) {
    // Such a thread would never answer, so it is not waited for.
    if (!threadBlocksSignal(threadId, dumpSignal())) return false;
    if (threadState(threadId) != "running") ++check;
    const timespec pause = {0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

// kGone: the thread ended while the dump was under way; it is left out,
// since it no longer exists.
// kUnasked: the dump signal's handler could not be installed.
enum class Outcome { kAnswered, kBlocked, kGone, kSilent, kNoSlot, kUnasked };

struct Request {
  int threadId = 0;
  // Taken before any thread is signalled: the signal can end a sleep or a
  // pause early, and what the thread was doing is what the dump is for.
  std::string header;
  Slot* slot = nullptr;
  Outcome outcome = Outcome::kSilent;
  // The state alone, for the raw dump, which can't allocate a header.
  const char* state = "";
};

// The raw dump's requests (writeRawDump), made by prepareDumps.
Request* rawDumpRequests = nullptr;

// Hands out slots in order, so that none serves twice in one dump.
Slot* nextFreeSlot(std::size_t* next) {
  for (; *next < kMaxThreads; ++*next) {
    Slot& slot = slots[*next];
    const SlotState state = stateOf(loadWord(slot));
    // A slot still capturing for a thread that answered an earlier dump too
    // late stays with that thread.
    if (state == kFree || state == kDone) {
      ++*next;
      return &slot;
    }
  }
  return nullptr;
}

bool isWaitedFor(const Request& request) {
  return request.slot != nullptr && request.outcome == Outcome::kSilent;
}

bool allAnswered(const Request* requests, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!isWaitedFor(requests[i])) continue;
    if (stateOf(loadWord(*requests[i].slot)) != kDone) return false;
  }
  return true;
}

// Whether the thread still exists: a thread that ended is gone from the
// kernel's table (ESRCH) even while its /proc entry lingers as a zombie.
bool threadExists(pid_t pid, int threadId) {
  return ::syscall(SYS_tgkill, pid, threadId, 0) == 0 || errno != ESRCH;
}

std::string silentLine() {
  return "\t(no stack: the thread did not answer within " +
         std::to_string(kAnswerWaitNanos / 1'000'000'000) + "s)\n";
}

std::string noStackLine(Outcome outcome) {
  switch (outcome) {
    case Outcome::kBlocked:
      return "\t(no stack: the thread blocks the dump signal)\n";
    case Outcome::kSilent:
      return silentLine();
    case Outcome::kNoSlot:
      return "\t(no stack: too many threads to dump them all)\n";
    case Outcome::kUnasked:
      return "\t(no stack: the dump signal can't be handled)\n";
    case Outcome::kGone:
    case Outcome::kAnswered:
      break;
  }
  return "";
}

// Waits until every request still waited for is answered or `deadline`.
void awaitAnswers(const Request* requests, std::size_t count, std::int64_t deadline) {
  for (;;) {
    const int seen = __atomic_load_n(&answers, __ATOMIC_ACQUIRE);
    if (allAnswered(requests, count) || monotonicNanos() >= deadline) return;
    futexWaitUntil(&answers, seen, deadline);
  }
}

// Gives each request a slot and signals its thread, in one burst.
void sendRequests(Request* requests, std::size_t count, int handlerError, pid_t pid) {
  std::size_t nextSlot = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Request& request = requests[i];
    request.slot = nextFreeSlot(&nextSlot);
    if (request.slot == nullptr) {
      request.outcome = Outcome::kNoSlot;
      continue;
    }
    if (handlerError != 0) {
      // A thread signalled now would take the signal's default action.
      request.outcome = Outcome::kUnasked;
      request.slot = nullptr;
      continue;
    }
    storeWord(*request.slot, slotWord(request.threadId, kRequested));
    if (::syscall(SYS_tgkill, pid, request.threadId, dumpSignal()) != 0) {
      request.outcome = Outcome::kGone;
      storeWord(*request.slot, kFree);
      request.slot = nullptr;
    }
  }
}

// Once the wait is over: withdraws the requests not taken up, lets a thread
// that is capturing finish, and marks what each request came to. A request
// that ends with a slot was answered; its trace is in the slot.
void settleRequests(Request* requests, std::size_t count, pid_t pid) {
  for (std::size_t i = 0; i < count; ++i) {
    Request& request = requests[i];
    if (request.slot == nullptr) continue;
    std::uint64_t word = slotWord(request.threadId, kRequested);
    // Withdraw the request; a signal that arrives later finds nothing to do.
    if (__atomic_compare_exchange_n(&request.slot->word, &word, kFree, /*weak=*/false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      request.slot = nullptr;
      if (!threadExists(pid, request.threadId)) request.outcome = Outcome::kGone;
      continue;
    }
    const std::int64_t finishBy = monotonicNanos() + kFinishWaitNanos;
    while (stateOf(loadWord(*request.slot)) == kCapturing && monotonicNanos() < finishBy) {
      const int seen = __atomic_load_n(&answers, __ATOMIC_ACQUIRE);
      if (stateOf(loadWord(*request.slot)) != kCapturing) break;
      futexWaitUntil(&answers, seen, finishBy);
    }
    if (stateOf(loadWord(*request.slot)) == kDone) {
      request.outcome = Outcome::kAnswered;
    } else {
      request.slot = nullptr;
    }
  }
}

// A section of the raw dump, made without allocating: the header (bytes of
// the name that are not printable ASCII, quotes and backslashes show as
// '?'), then the program counters with their modules.
// Without a trace, `missing` says why there is none.
void writeRawSection(int fd, int threadId, std::string_view state, const StackTrace* trace,
                     std::string_view missing = {}) {
  char header[kMaxThreadNameBytes + 64];
  std::size_t n = 0;
  const auto add = [&header, &n](std::string_view text) {
    for (const char c : text) {
      if (n < sizeof header) header[n++] = c;
    }
  };
  char digits[kMaxDecimalText];
  add("\nthread ");
  add(std::string_view(digits, putDecimal(digits, static_cast<unsigned>(threadId))));
  char name[kMaxThreadNameBytes];
  const std::size_t length = readThreadName(threadId, name, sizeof name);
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] < 0x20 || name[i] >= 0x7f || name[i] == '"' || name[i] == '\\') name[i] = '?';
  }
  if (length > 0) {
    add(" \"");
    add(std::string_view(name, length));
    add("\"");
  }
  add(" [");
  add(state);
  add("]:\n");
  writeAll(fd, std::string_view(header, n));
  if (trace != nullptr) {
    writeRawStack(fd, *trace);
  } else {
    writeAll(fd, missing);
  }
}

}  // namespace

void hideFromDumps(int threadId) { hiddenThread.store(threadId, std::memory_order_relaxed); }

void dumpThreads(int fd, const StackTrace& first, std::string_view firstState, int leadThreadId) {
  const int self = currentThreadId();
  if (!acquireDumpTurn(self)) {
    // Only the first thread's program counters can be shown now;
    // symbolising could be what failed.
    writeAll(fd,
             "thread " + std::to_string(first.threadId) + " [" + std::string(firstState) + "]:\n");
    writeRawStack(fd, first);
    return;
  }
  const int handlerError = installDumpHandler();
  const int hidden = hiddenThread.load(std::memory_order_relaxed);
  const pid_t pid = ::getpid();

  static int ids[kMaxThreads];
  // Leaked, so that a dump still works while static destructors run.
  static auto* const requests = new Request[kMaxThreads];
  const long total = listThreadsForDump(ids, kMaxThreads);
  const int listError = errno;
  const std::size_t listed = total < 0                                       ? 0
                             : static_cast<std::size_t>(total) < kMaxThreads ? total
                                                                             : kMaxThreads;
  const std::string firstHeader = threadHeader(first.threadId, firstState);

  // Every header first, then every signal in one burst: the less time
  // passes between the two, the less a thread can have moved on (or ended)
  // since its header was taken.
  std::size_t count = 0;
  for (std::size_t i = 0; i < listed; ++i) {
    // The first thread's stack is at hand already, and a thread dumping
    // for another is machinery, not part of the story.
    if (ids[i] == self || ids[i] == first.threadId || ids[i] == hidden) continue;
    const std::string state = threadState(ids[i]);
    if (state == "exited") continue;
    requests[count++] = Request{ids[i], threadHeader(ids[i], state), nullptr, Outcome::kSilent};
    // The thread the dump is about is asked, and shown, first.
    if (ids[i] == leadThreadId) std::swap(requests[0], requests[count - 1]);
  }
  const bool leadFirst = count > 0 && requests[0].threadId == leadThreadId;
  sendRequests(requests, count, handlerError, pid);

  // Most threads answer within microseconds. One that has not by now and
  // keeps the signal blocked (in another handler, or a critical section of
  // its own) would never answer: it is not waited for. The signal stays
  // pending, and finds its request withdrawn when it comes.
  const std::int64_t start = monotonicNanos();
  awaitAnswers(requests, count, start + kBlockedCheckNanos);
  for (std::size_t i = 0; i < count; ++i) {
    Request& request = requests[i];
    if (isWaitedFor(request) && stateOf(loadWord(*request.slot)) != kDone &&
        keepsBlockingDumpSignal(request.threadId, start + kAnswerWaitNanos)) {
      request.outcome = Outcome::kBlocked;
    }
  }
  awaitAnswers(requests, count, start + kAnswerWaitNanos);
  settleRequests(requests, count, pid);

  if (!leadFirst) writeStackSection(fd, firstHeader, first);
  if (total < 0) {
    writeAll(fd, "\n(the other threads can't be listed: " + errnoText(listError) + ")\n");
  }
  if (handlerError != 0 && count > 0) {
    writeAll(fd,
             "\n(the other threads can't be asked for their stacks: cannot handle the dump "
             "signal: " +
                 errnoText(handlerError) + ")\n");
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Request& request = requests[i];
    if (request.outcome == Outcome::kGone) continue;
    // The lead's stack opens the dump; every other one follows a blank line.
    const std::string separator = leadFirst && i == 0 ? "" : "\n";
    if (request.outcome == Outcome::kAnswered) {
      writeStackSection(fd, separator + request.header, request.slot->trace);
      storeWord(*request.slot, kFree);
    } else {
      writeAll(fd, separator + request.header + noStackLine(request.outcome));
    }
  }
  if (leadFirst) writeStackSection(fd, "\n" + firstHeader, first);
  if (total > static_cast<long>(listed)) {
    writeAll(fd, "\n..." + std::to_string(total - static_cast<long>(listed)) +
                     " more threads not shown...\n");
  }
  openDumpTaskDirectory();
  releaseDumpTurn();
}

void writeRawDump(int fd, const StackTrace& first, std::string_view firstState) {
  writeAll(fd,
           "\n(the crash report is taking too long: each thread's program counters and "
           "modules follow)\n");
  writeRawSection(fd, first.threadId, firstState, &first);
  const int self = currentThreadId();
  int owner = 0;
  if (!dumpOwner.compare_exchange_strong(owner, self, std::memory_order_acquire)) {
    // A dump is under way, stuck naming frames: the stacks it holds are
    // those it has not written yet.
    for (const Slot& slot : slots) {
      if (stateOf(loadWord(slot)) != kDone) continue;
      const int threadId = slot.trace.threadId;
      writeRawSection(fd, threadId, threadStateText(threadId), &slot.trace);
    }
    return;
  }
  // No dump began: the threads are asked here, as dumpThreads asks them,
  // each state taken before any signal. Static, for the alternate signal
  // stack is small.
  static int ids[kMaxThreads];
  Request* const requests = rawDumpRequests;
  if (requests == nullptr) {
    releaseDumpTurn();
    return;
  }
  const int handlerError = installDumpHandler();
  const int hidden = hiddenThread.load(std::memory_order_relaxed);
  const pid_t pid = ::getpid();
  const long total = listThreadsForDump(ids, kMaxThreads);
  std::size_t count = 0;
  for (long i = 0; i < total && i < static_cast<long>(kMaxThreads); ++i) {
    if (ids[i] == self || ids[i] == first.threadId || ids[i] == hidden) continue;
    requests[count].threadId = ids[i];
    requests[count].slot = nullptr;
    requests[count].outcome = Outcome::kSilent;
    requests[count].state = threadStateText(ids[i]);
    ++count;
  }
  sendRequests(requests, count, handlerError, pid);
  awaitAnswers(requests, count, monotonicNanos() + kAnswerWaitNanos);
  settleRequests(requests, count, pid);
  for (std::size_t i = 0; i < count; ++i) {
    const Request& request = requests[i];
    if (request.outcome == Outcome::kGone) continue;
    if (request.outcome == Outcome::kAnswered) {
      writeRawSection(fd, request.threadId, request.state, &request.slot->trace);
      storeWord(*request.slot, kFree);
    } else {
      writeRawSection(fd, request.threadId, request.state, nullptr,
                      request.outcome == Outcome::kSilent
                          ? "\t(no stack: the thread did not answer)\n"
                          : "\t(no stack)\n");
    }
  }
  openDumpTaskDirectory();
  releaseDumpTurn();
}

void prepareDumps() {
  openDumpTaskDirectory();
  // Leaked, like the dump's own, and made here: the raw dump runs in a
  // signal handler, where nothing may be allocated.
  if (rawDumpRequests == nullptr) rawDumpRequests = new Request[kMaxThreads];
}

}  // namespace stack_internal

void dumpAllThreadStacks(int fd) {
  StackTrace trace;
  // Leave this function out: the stack begins where the dump was asked for.
  captureStack(&trace, 1);
  stack_internal::dumpThreads(fd, trace, "running, dumping stacks");
}

void dumpAllThreadStacks(int fd, int leadThreadId) {
  StackTrace trace;
  captureStack(&trace, 1);
  stack_internal::dumpThreads(fd, trace, "running, dumping stacks", leadThreadId);
}

}  // namespace runner::platform
