// Fatal signals end the run as a crash: a "panic: " line naming the signal,
// the fault's details, the stacks of all threads (the faulting one first)
// and status 2.
//
// The handler itself only writes the first lines from a fixed buffer and
// unwinds its own stack; a reporter thread, started with the handlers and
// asleep until then, does the symbolising, which allocates. That keeps the
// signal handler async-signal-safe: a thread that faulted inside malloc, or
// holding any other lock, does not take the report down with it, and a
// sanitizer that checks handlers for unsafe calls has none to find. The
// faulting thread waits for the reporter to end the process, and ends it
// itself if the report does not finish in time.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/debugging/crash_ending.h"
#include "runner/debugging/crash_handlers.h"
#include "runner/debugging/internal/crash_reporter.h"
#include "runner/debugging/internal/report_layout.h"
#include "runner/debugging/internal/signal_returns.h"
#include "runner/debugging/internal/thread_dumps.h"
#include "runner/debugging/signal_capture.h"
#include "runner/debugging/stack_trace.h"
#include "runner/platform/clock.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/signal_stack.h"
#include "runner/platform/thread_identity.h"
#include "runner/platform/thread_observer.h"

namespace runner::platform {

namespace {

// SIGQUIT is the user asking for every thread's stack (Ctrl-\\ or kill
// -QUIT on a run that seems stuck); it ends the run the same way.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

StackTrace crashTrace;
// The fatal signal's name, for the crash observer; set before the report is
// requested.
const char* crashSignalName = "";
// When the fatal signal arrived, for the crash observer: the report that
// follows takes a while.
std::int64_t crashSignalNanos = 0;
// The signal being reported.
std::atomic<int> crashSignal{0};

// A line built in a fixed buffer; text that does not fit is cut off.
class FixedLine {
 public:
  FixedLine& add(std::string_view text) {
    for (char c : text) {
      if (size_ < sizeof buffer_) buffer_[size_++] = c;
    }
    return *this;
  }
  FixedLine& addHex(std::uintptr_t value) {
    char digits[stack_internal::kMaxHexText];
    return add(std::string_view(digits, stack_internal::putHex(digits, value)));
  }
  FixedLine& addDecimal(unsigned value) {
    char digits[10];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) add(std::string_view(&digits[--n], 1));
    return *this;
  }
  void writeTo(int fd) const { writeAll(fd, std::string_view(buffer_, size_)); }

 private:
  char buffer_[512];
  std::size_t size_ = 0;
};

struct SignalNames {
  std::string_view name;
  std::string_view description;
};

SignalNames namesOf(int signal) {
  switch (signal) {
    case SIGSEGV:
      return {"SIGSEGV", "segmentation violation"};
    case SIGBUS:
      return {"SIGBUS", "bus error"};
    case SIGFPE:
      return {"SIGFPE", "floating-point exception"};
    case SIGILL:
      return {"SIGILL", "illegal instruction"};
    case SIGABRT:
      return {"SIGABRT", "abort"};
    case SIGQUIT:
      return {"SIGQUIT", "quit"};
    default:
      return {"signal", "unknown"};
  }
}

// The signals the kernel raises for faults, which carry the faulting address.
bool isFaultSignal(int signal) { return signal != SIGABRT && signal != SIGQUIT; }

// A signal that a process sent (kill, raise, sigqueue) rather than one the
// kernel raised for a fault: its code is zero or below, and where a fault's
// address would be, the kernel put the sender's process and user ids.
bool wasSent(const siginfo_t* info) { return info->si_code <= 0; }

// Whether the signal can be the symboliser failing on the calling thread,
// whose recovery point escapeSymbolizerFault looks at: a fault the kernel
// raised (always on the thread that faulted), or an abort() of the process
// itself, which libdw and the C library under it call on failures they
// can't report (abort() signals its own thread). A signal someone sent, a
// SIGQUIT that asks for every thread's stack or a kill -SEGV, is reported
// as itself, whatever the thread was doing.
bool mayBeTheSymbolizerFailing(int signal, const siginfo_t* info) {
  if (isFaultSignal(signal)) return !wasSent(info);
  return signal == SIGABRT && info->si_code == SI_TKILL && info->si_pid == ::getpid();
}

// Whether the signal, coming while a crash is being reported, can be left
// to that report: one that was sent, whose sender wants the process ended
// or its stacks shown, except an abort() of the process itself, which does
// not return from its signal.
bool foldsIntoAReport(int signal, const siginfo_t* info) {
  if (!wasSent(info)) return false;
  return !(signal == SIGABRT && info->si_pid == ::getpid());
}

// Whether si_addr holds the address that faulted. A general protection
// fault (a non-canonical address, say) comes from the kernel with no
// address at all.
bool faultAddressKnown(const siginfo_t* info) {
  return !wasSent(info) && info->si_code != SI_KERNEL;
}

// How the first thread's header describes it.
std::string_view firstThreadState(int signal) {
  return signal == SIGQUIT ? "received SIGQUIT" : "crashed";
}

// What the fault most likely means, when the signal says more than its name.
std::string_view likelyCause(int signal, const siginfo_t* info, const ucontext_t* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (signal == SIGSEGV && faultAddressKnown(info)) {
    const auto sp = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
    // An overflowing stack faults on the guard page right below the stack
    // pointer; a nil pointer, on the first page of the address space.
    constexpr std::uintptr_t kNearStack = 64 * 1024;
    if (address + kNearStack >= sp && address <= sp + kNearStack) return "stack overflow";
    if (address < 4096) return "nil pointer dereference";
  }
  if (signal == SIGFPE && info->si_code == FPE_INTDIV) return "integer divide by zero";
  if (signal == SIGFPE && info->si_code == FPE_INTOVF) return "integer overflow";
  return {};
}

// What the reporter does with a crash handed to it.
[[noreturn]] void reportCrash() {
  stack_internal::dumpThreads(2, crashTrace,
                              firstThreadState(crashSignal.load(std::memory_order_relaxed)));
  // After the report, so that an observer that hangs costs no part of it,
  // and under a bound of its own.
  stack_internal::noteCrashReportWhole();
  notifyCrashReported(crashSignalName, crashSignalNanos);
  ::_exit(stack_internal::kCrashStatus);
}

void onFatalSignal(int signal, siginfo_t* info, void* rawContext) {
  const std::int64_t arrivedNanos = monotonicNanos();
  if (mayBeTheSymbolizerFailing(signal, info)) stack_internal::escapeSymbolizerFault();
  const int self = currentThreadId();
  // Its own watchdog ends the process if the report gets stuck.
  const EndingClaim claim = claimCrashEnding(kWinnerHasWatchdog);
  if (claim != EndingClaim::kWon) {
    // A signal someone sent (a SIGQUIT asking for the stacks) while a
    // crash is being reported asks for nothing that report won't do: the
    // thread goes on, and the report ends the process.
    if (foldsIntoAReport(signal, info)) return;
    if (claim == EndingClaim::kHeldBySelf || stack_internal::isReporterThread(self)) {
      // Symbolising is what failed, most likely: the crashed thread's
      // program counters, with their modules, are what can still be shown.
      writeAll(2, "\npanic: another fatal signal while reporting a crash\n");
      if (crashTrace.threadId != 0) {
        FixedLine header;
        header.add("\nthread ").addDecimal(static_cast<unsigned>(crashTrace.threadId));
        header.add(" [").add(firstThreadState(crashSignal.load(std::memory_order_relaxed)));
        header.add("]:\n");
        header.writeTo(2);
        stack_internal::writeRawStack(2, crashTrace);
      }
      ::_exit(stack_internal::kCrashStatus);
    }
    // Another thread is reporting and will end the process; this one
    // waits for that, still answering the dump's signal meanwhile.
    awaitCrashEnding();
  }
  crashSignal.store(signal, std::memory_order_relaxed);
  crashSignalNanos = arrivedNanos;
  // The report goes on to its status even when standard error's reader is
  // gone.
  keepBrokenPipesFromKilling();
  stack_internal::releaseReportMemory();
  const auto* context = static_cast<const ucontext_t*>(rawContext);
  const SignalNames names = namesOf(signal);
  crashSignalName = names.name.data();
  FixedLine line;
  if (signal == SIGQUIT) {
    line.add("SIGQUIT: quit");
  } else {
    line.add("panic: runtime error: signal ").add(names.name).add(": ").add(names.description);
  }
  line.add("\n[signal ").add(names.name).add(": ").add(names.description);
  // Codes below zero say who sent the signal (SI_TKILL for abort).
  line.add(info->si_code < 0 ? " code=-" : " code=");
  line.addHex(static_cast<std::uintptr_t>(info->si_code < 0 ? -info->si_code : info->si_code));
  const bool sentFault = isFaultSignal(signal) && wasSent(info);
  if (sentFault) {
    line.add(" pid=").addDecimal(static_cast<unsigned>(info->si_pid));
  } else if (isFaultSignal(signal)) {
    line.add(" addr=").addHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  line.add(" pc=").addHex(static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]));
  line.add("]\n");
  if (sentFault) {
    // Nothing faulted: someone asked for this signal, and the report must
    // not send its reader looking for a bad pointer.
    line.add("cause: sent by ");
    if (info->si_pid == ::getpid()) {
      line.add("this process (raise or kill)");
    } else {
      line.add("process ").addDecimal(static_cast<unsigned>(info->si_pid));
    }
    line.add(", not a fault\n");
  }
  const std::string_view cause = likelyCause(signal, info, context);
  if (!cause.empty()) line.add("cause: ").add(cause).add("\n");
  line.add("\n");
  line.writeTo(2);

  captureInSignalHandler(&crashTrace);
  if (stack_internal::reporterServes(self)) {
    stack_internal::reportOnReporterThread(crashTrace, firstThreadState(signal));
  }
  // No reporter in this process (a forked child, or it could not be
  // started): symbolising here would allocate inside the handler, so the
  // program counters go out as they are.
  FixedLine header;
  header.add("thread ").addDecimal(static_cast<unsigned>(self));
  header.add(" [").add(firstThreadState(signal)).add("]:\n");
  header.writeTo(2);
  stack_internal::writeRawStack(2, crashTrace);
  ::_exit(stack_internal::kCrashStatus);
}

}  // namespace

void prepareThreadForCrashes() {
  if (threadHasSignalStack()) return;
  // Released when the thread ends.
  thread_local SignalStack signalStack;
  std::string ignored;
  // Without one, a crash on this thread is still reported unless it
  // overflows the thread's stack.
  if (signalStack.map(&ignored)) signalStack.installOnThisThread(&ignored);
}

bool installCrashHandlers(std::string* error) {
  prepareThreadForCrashes();
  stack_internal::prepareDumps();
  stack_internal::reserveReportMemory();
  // The reporter first, so that a crash from the moment the handlers are
  // in place finds it ready.
  std::string reporterError;
  const bool reporterReady = stack_internal::startCrashReporter(reportCrash, &reporterError);
  struct sigaction action = {};
  action.sa_sigaction = onFatalSignal;
  // SA_NODEFER: a fault inside the handler comes back to it, which then
  // ends the process, instead of the kernel killing it with the signal.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) {
    if (::sigaction(signal, &action, nullptr) != 0) {
      *error = "cannot handle " + std::string(namesOf(signal).name) + ": " + errnoText(errno);
      return false;
    }
    // The handler's own frames drop out of the crash report by this.
    stack_internal::noteSignalReturnOf(signal);
  }
  if (!reporterReady) {
    // Crashes are still reported, with program counters in place of names.
    *error = reporterError;
    return false;
  }
  return true;
}

}  // namespace runner::platform
