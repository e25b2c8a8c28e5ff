// Loading libdw with dlopen, by the name its runtime package installs, found
// through the loader's usual search.
//
// dlopen takes the dynamic loader's lock, and a thread that crashed inside
// the loader (in a library constructor, say) holds that lock until the
// process ends. The crash reporter must not wait on it for ever, so the
// dlopen runs on a thread of its own and every caller waits a bounded time
// for its outcome; a load that does not finish by then is given up on, and
// the report goes on without symbols.

#include "runner/debugging/internal/libdw_loader.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runner/debugging/internal/report_heap.h"
#include "runner/debugging/symbolizer.h"
#include "runner/platform/clock.h"
#include "runner/platform/futex.h"

#if defined(__SANITIZE_THREAD__)
// A process that cloned a child sharing its memory (vfork and the like) is
// taken by ThreadSanitizer for a forked child, which it ends when it starts
// a thread; the loader's thread is started long after any such child has
// gone.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

#if defined(__SANITIZE_ADDRESS__)
// libdw's error code is a thread-local of a library loaded at run time, so
// it lives in dynamic TLS. AddressSanitizer's __tls_get_addr hook guesses
// the bounds of such a block from a header glibc no longer writes there;
// now and then the guess is an unmapped range (a start of 0x168 and a size
// of 1 MiB were seen), which the leak check at exit then reads and dies
// on, failing a run that passed. Without the hook the leak check scans
// static TLS only, which holds every pointer the runner keeps per thread;
// libdw's dynamic TLS holds an integer.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace runner::platform::libdw {
namespace {

constexpr const char* kLibraryName = "libdw.so.1";

// A load takes a millisecond or two, tens under a sanitizer; this is only
// reached when the loader's lock is never released.
constexpr std::int64_t kLoadWaitNanos = 2'000'000'000;

// dlopen recurses little; sanitizer builds need room of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kLoaderStack = std::size_t{2} << 20;
#else
constexpr std::size_t kLoaderStack = std::size_t{512} << 10;
#endif

enum State : int { kUnloaded, kLoading, kLoaded, kFailed };

std::atomic<int> state{kUnloaded};
static_assert(sizeof(std::atomic<int>) == sizeof(int));
// Filled by the one loading thread before `state` becomes kLoaded.
Functions loaded;
// Why the load failed, once `state` is kFailed; static, because the
// exception only points at it.
char failure[256];
std::atomic<bool> gaveUp{false};
// Whether the loader's thread works for a crash report; set before the one
// loader starts.
std::atomic<bool> loadsForCrashReport{false};

void setFailure(const char* first, const char* second = "") {
  std::snprintf(failure, sizeof failure, "%s%s", first, second);
}

template <typename Function>
bool bind(void* library, const char* name, Function* slot) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    setFailure("libdw.so.1 lacks ", name);
    return false;
  }
  *slot = reinterpret_cast<Function>(symbol);
  return true;
}

bool bindAll(void* library, Functions* f) {
  return bind(library, "dwfl_errno", &f->dwfl_errno) && bind(library, "elf_errno", &f->elf_errno) &&
         bind(library, "dwfl_begin", &f->dwfl_begin) && bind(library, "dwfl_end", &f->dwfl_end) &&
         bind(library, "dwfl_report_begin", &f->dwfl_report_begin) &&
         bind(library, "dwfl_report_end", &f->dwfl_report_end) &&
         bind(library, "dwfl_linux_proc_report", &f->dwfl_linux_proc_report) &&
         bind(library, "dwfl_linux_proc_find_elf", &f->dwfl_linux_proc_find_elf) &&
         bind(library, "dwfl_addrmodule", &f->dwfl_addrmodule) &&
         bind(library, "dwfl_module_info", &f->dwfl_module_info) &&
         bind(library, "dwfl_module_build_id", &f->dwfl_module_build_id) &&
         bind(library, "dwfl_module_getelf", &f->dwfl_module_getelf) &&
         bind(library, "dwfl_module_addrinfo", &f->dwfl_module_addrinfo) &&
         bind(library, "dwfl_module_getsrc", &f->dwfl_module_getsrc) &&
         bind(library, "dwfl_module_addrdie", &f->dwfl_module_addrdie) &&
         bind(library, "dwfl_lineinfo", &f->dwfl_lineinfo) &&
         bind(library, "dwarf_attr", &f->dwarf_attr) &&
         bind(library, "dwarf_attr_integrate", &f->dwarf_attr_integrate) &&
         bind(library, "dwarf_formstring", &f->dwarf_formstring) &&
         bind(library, "dwarf_formudata", &f->dwarf_formudata) &&
         bind(library, "dwarf_formref_die", &f->dwarf_formref_die) &&
         bind(library, "dwarf_tag", &f->dwarf_tag) &&
         bind(library, "dwarf_child", &f->dwarf_child) &&
         bind(library, "dwarf_siblingof", &f->dwarf_siblingof) &&
         bind(library, "dwarf_haspc", &f->dwarf_haspc) &&
         bind(library, "dwarf_ranges", &f->dwarf_ranges) &&
         bind(library, "dwarf_getscopes_die", &f->dwarf_getscopes_die) &&
         bind(library, "dwarf_getsrcfiles", &f->dwarf_getsrcfiles) &&
         bind(library, "dwarf_filesrc", &f->dwarf_filesrc);
}

void publish(State outcome) {
  state.store(outcome, std::memory_order_release);
  futexWakeAll(&state);
}

void load() {
  // RTLD_NOW: every function is bound here, not later inside a report.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    setFailure(reason != nullptr ? reason : "libdw.so.1 can't be loaded");
    publish(kFailed);
    return;
  }
  publish(bindAll(library, &loaded) ? kLoaded : kFailed);
}

void* runLoader(void*) {
  // Started by the crash reporter for a report, the load allocates from the
  // report's heap too: the crashed thread may hold a lock of the C
  // library's heap that this thread would otherwise wait on.
  if (loadsForCrashReport.load(std::memory_order_acquire)) {
    stack_internal::beginCrashReportOnThisThread();
  }
  // The thread starts with every signal blocked (see startLoader); with an
  // empty mask a fault while it loads is reported as a crash, and a dump
  // finds its stack.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Named here: the thread is detached, so its handle may be stale by the
  // time the starting thread would get to it.
  ::pthread_setname_np(::pthread_self(), "libdw-loader");
  load();
  return nullptr;
}

// False when no thread can be started.
bool startLoader() {
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  // The new thread inherits this mask and sets its own first: the starting
  // thread's may block everything (the reporter's does).
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attributes;
  pthread_t thread;
  int result = ::pthread_attr_init(&attributes);
  if (result == 0) {
    result = ::pthread_attr_setstacksize(&attributes, kLoaderStack);
    if (result == 0) {
      result = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    }
    loadsForCrashReport.store(stack_internal::writesCrashReport(), std::memory_order_release);
    if (result == 0) result = ::pthread_create(&thread, &attributes, runLoader, nullptr);
    ::pthread_attr_destroy(&attributes);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result == 0;
}

void awaitLoad() {
  const std::int64_t deadline = monotonicNanos() + kLoadWaitNanos;
  while (state.load(std::memory_order_acquire) == kLoading &&
         futexWaitUntil(&state, kLoading, deadline)) {
  }
}

}  // namespace

const Functions& functions() {
  int seen = state.load(std::memory_order_acquire);
  if (seen == kLoaded) return loaded;
  if (seen == kUnloaded && state.compare_exchange_strong(seen, kLoading)) {
    // Without a thread of its own (memory or the thread limit ran out) the
    // load runs here, unbounded: symbols are still worth having then.
    if (!startLoader()) load();
  }
  if (!gaveUp.load(std::memory_order_relaxed)) awaitLoad();
  switch (state.load(std::memory_order_acquire)) {
    case kLoaded:
      return loaded;
    case kFailed:
      throw SymbolizerUnavailable(failure);
    default:
      gaveUp.store(true, std::memory_order_relaxed);
      throw SymbolizerUnavailable("libdw.so.1 did not finish loading in time");
  }
}

}  // namespace runner::platform::libdw
