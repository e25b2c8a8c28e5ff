// Alternate signal stacks from anonymous mappings.

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include "runner/platform/fd_io.h"
#include "runner/platform/signal_stack.h"

namespace runner::platform {
namespace {

// libunwind's cursor and context take a few KiB and its search of the
// unwind tables a few more; the sanitizers' runtimes run handlers through
// frames of their own and instrument the rest.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kUsableSize = 256 * 1024;
#else
constexpr std::size_t kUsableSize = 64 * 1024;
#endif

std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

std::size_t mappedSize() { return kUsableSize + pageSize(); }

}  // namespace

std::size_t signalStackSize() { return kUsableSize; }

SignalStack::~SignalStack() {
  if (memory_ == nullptr) return;
  if (installed_) {
    stack_t disable = {};
    disable.ss_flags = SS_DISABLE;
    ::sigaltstack(&disable, nullptr);
  }
  ::munmap(memory_, mappedSize());
}

SignalStack::SignalStack(SignalStack&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)),
      installed_(std::exchange(other.installed_, false)) {}

bool SignalStack::map(std::string* error) {
  void* memory = ::mmap(nullptr, mappedSize(), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) {
    *error = errnoText(errno);
    return false;
  }
  if (::mprotect(memory, pageSize(), PROT_NONE) != 0) {
    *error = errnoText(errno);
    ::munmap(memory, mappedSize());
    return false;
  }
  memory_ = memory;
  return true;
}

bool SignalStack::installOnThisThread(std::string* error) {
  stack_t stack = {};
  stack.ss_sp = static_cast<char*>(memory_) + pageSize();
  stack.ss_size = kUsableSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    *error = errnoText(errno);
    return false;
  }
  installed_ = true;
  return true;
}

bool threadHasSignalStack() {
  stack_t current = {};
  return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

}  // namespace runner::platform
