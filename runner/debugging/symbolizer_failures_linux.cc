#include "runner/debugging/internal/symbolizer_failures.h"

#include <error.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

#include "runner/debugging/internal/crash_reporter.h"

namespace runner::platform {

namespace symbolizer_internal {

constinit thread_local bool symbolising = false;
constinit thread_local sigjmp_buf* faultRecovery = nullptr;

namespace {

std::atomic<bool> broken{false};

// The failure thrown out of libdw, made before it is needed: raised anew
// deep inside libdw with memory gone, it would go through the throw hook,
// whose stack capture then walks libdw's frames in libunwind with no memory
// left, where it can fault and end the process without a report.
// Rethrowing a ready exception neither allocates nor passes the hook.
const std::exception_ptr kLibraryOutOfMemory = std::make_exception_ptr(std::bad_alloc());

void onLibraryFatalError() {
  if (symbolising) {
    markLibdwBroken();
    std::rethrow_exception(kLibraryOutOfMemory);
  }
  std::fprintf(stderr, "%s: ", program_invocation_name);
}

}  // namespace

bool libdwBroken() { return broken.load(std::memory_order_relaxed); }

void markLibdwBroken() { broken.store(true, std::memory_order_relaxed); }

void installLibraryErrorHook() { error_print_progname = onLibraryFatalError; }

}  // namespace symbolizer_internal

void stack_internal::escapeSymbolizerFault() {
  sigjmp_buf* const recovery = symbolizer_internal::faultRecovery;
  if (recovery == nullptr) return;
  symbolizer_internal::faultRecovery = nullptr;
  siglongjmp(*recovery, 1);
}

}  // namespace runner::platform
