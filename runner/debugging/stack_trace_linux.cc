// Unwinding the calling thread's stack with libunwind's local unwinder.
//
// Everything here but captureStackFast must stay async-signal-safe: the
// all-thread dump and the crash handlers run it in signal handlers, possibly on a thread that was
// interrupted inside malloc or while holding some other lock. libunwind's
// local unwinding reads the unwind tables in place, allocates nothing from
// the heap and blocks signals around its own short critical sections.

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cstdint>

#include "runner/debugging/internal/signal_returns.h"
#include "runner/debugging/recorder_scope.h"
#include "runner/debugging/signal_capture.h"
#include "runner/debugging/stack_trace.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/thread_identity.h"

namespace runner::platform {

constinit thread_local bool insideRecorder = false;
constinit thread_local bool onRecorderThread = false;

namespace stack_internal {

namespace {

// A handler is only a few frames above the signal trampoline (more under
// ThreadSanitizer, which calls handlers through its own code). Past this
// depth the trampoline is not searched for any more.
constexpr std::size_t kSignalFrameSearchDepth = 32;

// The addresses the kernel returns to from a handler: the C library's
// sigreturn trampoline and, under ThreadSanitizer, our own. A frame is a
// signal frame when its pc is one of them. The pc is only compared, never
// read through: on a corrupt stack it can point anywhere, and a fault here
// would turn a dump into a second crash. (libunwind's own signal-frame flag
// has meant different frames in different releases.) Filled in order, a
// zero ends the list; the builtins keep it usable from a handler.
constexpr std::size_t kMaxSignalReturns = 4;
std::uintptr_t signalReturns[kMaxSignalReturns];

SHARDING_IN_SIGNAL_HANDLER bool isSigreturnTrampoline(unw_word_t ip) {
  for (const std::uintptr_t& known : signalReturns) {
    const std::uintptr_t address = __atomic_load_n(&known, __ATOMIC_ACQUIRE);
    if (address == 0) return false;
    if (address == ip) return true;
  }
  return false;
}

SHARDING_IN_SIGNAL_HANDLER void clearExactBits(StackTrace* trace) {
  for (std::uint64_t& word : trace->exactPcBits) word = 0;
}

SHARDING_IN_SIGNAL_HANDLER void resetTrace(StackTrace* trace) {
  trace->depth = 0;
  trace->truncated = false;
  clearExactBits(trace);
  trace->threadId = currentThreadId();
}

// Walks the stack from `cursor`, which stands at frame 0, and records it
// into `trace`, leaving out `skip` frames. With `restartAfterSignalFrame`,
// the record starts over after the innermost signal trampoline, so that a
// handler's own frames drop out.
SHARDING_IN_SIGNAL_HANDLER void walk(unw_cursor_t* cursor, std::size_t skip,
                                     bool restartAfterSignalFrame, StackTrace* trace) {
  bool nextIsExact = false;
  bool signalFrameSeen = false;
  std::size_t frame = 0;
  do {
    unw_word_t ip = 0;
    if (unw_get_reg(cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
    const bool exact = nextIsExact;
    const bool isSignalFrame = isSigreturnTrampoline(ip);
    // The frame interrupted by a signal resumes at the very instruction it
    // was stopped at, so its pc is not a return address.
    nextIsExact = isSignalFrame;
    const std::size_t index = frame++;
    if (restartAfterSignalFrame && !signalFrameSeen && index < kSignalFrameSearchDepth) {
      if (isSignalFrame) {
        signalFrameSeen = true;
        trace->depth = 0;
        trace->truncated = false;
        clearExactBits(trace);
        skip = 0;
        continue;
      }
    }
    if (skip > 0) {
      --skip;
      continue;
    }
    if (trace->depth == kMaxFrames) {
      trace->truncated = true;
      // Keep looking for the trampoline while it may still come.
      if (restartAfterSignalFrame && !signalFrameSeen && index < kSignalFrameSearchDepth) continue;
      break;
    }
    if (exact || isSignalFrame) {
      trace->exactPcBits[trace->depth / 64] |= std::uint64_t{1} << (trace->depth % 64);
    }
    trace->pcs[trace->depth++] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(ip));
  } while (unw_step(cursor) > 0);
}

}  // namespace

void noteSignalReturn(std::uintptr_t address) {
  if (address == 0) return;
  for (std::uintptr_t& slot : signalReturns) {
    std::uintptr_t seen = 0;
    if (__atomic_compare_exchange_n(&slot, &seen, address, /*weak=*/false, __ATOMIC_RELEASE,
                                    __ATOMIC_ACQUIRE) ||
        seen == address) {
      return;
    }
  }
}

}  // namespace stack_internal

// Every walk below runs inside a RecorderScope. libunwind takes a lock of
// its own while it steps, through the pthread_mutex_lock the wait hooks
// interpose. Were a contended wait for it recorded, the recorder would walk
// the stack again and wait for the very lock its thread already holds, for
// good; and a signal handler's walk may interrupt a thread that holds it.
// Waits inside the unwinder are machinery, whoever started the walk (a
// recorder, a panic, the throw-site recorder, a dump), so none of them is
// seen by the recorders.
//
// noinline: the frame counts to skip assume these functions have frames of
// their own.
SHARDING_IN_SIGNAL_HANDLER __attribute__((noinline)) void captureInSignalHandler(
    StackTrace* trace) {
  stack_internal::resetTrace(trace);
  const RecorderScope scope;  // the walk is machinery (above)
  unw_context_t context;
  unw_cursor_t cursor;
  if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return;
  // Without a trampoline (ThreadSanitizer runs some handlers later, from its
  // own code, not from the kernel's signal frame) the trace starts at the
  // handler's caller; the formatter drops the sanitizer's frames.
  stack_internal::walk(&cursor, /*skip=*/2, /*restartAfterSignalFrame=*/true, trace);
}

__attribute__((noinline)) void captureStack(StackTrace* trace, std::size_t skip) {
  stack_internal::resetTrace(trace);
  const RecorderScope scope;  // the walk is machinery (above)
  unw_context_t context;
  unw_cursor_t cursor;
  if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return;
  // Frame 0 is this function.
  stack_internal::walk(&cursor, skip + 1, /*restartAfterSignalFrame=*/false, trace);
}

__attribute__((noinline)) void captureStackFast(StackTrace* trace, std::size_t skip) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer has let go of a thread by the time the thread's trace
  // cache is freed, and the lock that freeing takes then crashes inside
  // the sanitizer. The plain walk keeps no cache. (The store after the
  // call keeps it from being a tail call, which would drop this frame.)
  captureStack(trace, skip + 1);
  trace->threadId = 0;
  return;
#endif
  const RecorderScope scope;  // the walk is machinery (above)
  trace->depth = 0;
  trace->truncated = false;
  trace->threadId = 0;
  for (std::uint64_t& word : trace->exactPcBits) word = 0;
  // Room for the skipped frames and one more, which tells a cut stack.
  void* pcs[kMaxFrames + 16];
  constexpr int kRoom = static_cast<int>(sizeof pcs / sizeof pcs[0]);
  const int found = unw_backtrace(pcs, kRoom);
  // unw_backtrace leaves its own frame out; pcs[0] is in this function.
  const std::size_t first = skip + 1;
  if (found <= 0 || static_cast<std::size_t>(found) <= first) return;

  std::size_t count = static_cast<std::size_t>(found) - first;
  if (count > kMaxFrames || found == kRoom) {
    trace->truncated = true;
    if (count > kMaxFrames) count = kMaxFrames;
  }
  for (std::size_t i = 0; i < count; ++i) trace->pcs[i] = pcs[first + i];
  trace->depth = count;
}

void dropInnermostFramesIn(StackTrace* trace, CodeRange code) {
  std::size_t first = 0;
  while (first < trace->depth) {
    const auto pc = reinterpret_cast<std::uintptr_t>(trace->pcs[first]);
    if (pc < code.begin || pc >= code.end) break;
    ++first;
  }
  for (std::size_t i = first; i < trace->depth; ++i) trace->pcs[i - first] = trace->pcs[i];
  trace->depth -= first;
}

}  // namespace runner::platform
