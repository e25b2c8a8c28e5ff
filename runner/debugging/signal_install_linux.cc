// Installing the handlers that capture stacks (the dump's and the CPU
// sampler's), and knowing where the kernel returns from them, so that a
// capture can tell the signal frame by its pc alone.
//
// Under ThreadSanitizer a handler installed through the C library is held
// back from a thread until that thread next enters the sanitizer's runtime,
// which for a thread blocked in read on a pipe may be never. There the
// handler goes in with the kernel's rt_sigaction directly, and that needs a
// sigreturn trampoline of our own, below, with unwind information that lets
// unwinders step through the signal frame. The other builds use the C
// library's sigaction and its own trampoline.

#include <signal.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "runner/debugging/internal/signal_returns.h"
#include "runner/debugging/signal_capture.h"

namespace runner::platform {

namespace {

// The kernel's struct sigaction, which rt_sigaction takes and reports.
struct KernelSigaction {
  RawSignalHandler handler;
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};
constexpr unsigned long kSaRestorer = 0x04000000;

long kernelSigaction(int signal, const KernelSigaction* action, KernelSigaction* old) {
  return ::syscall(SYS_rt_sigaction, signal, action, old, sizeof(std::uint64_t));
}

}  // namespace

#if defined(__SANITIZE_THREAD__)

namespace {

// Where the trampoline's unwind information finds the interrupted
// registers: at the trampoline the stack pointer points at the ucontext_t.
// The offsets are written into the escapes below as bytes; these checks
// keep them tied to the C library's layout.
constexpr std::size_t gregOffset(int reg) {
  return offsetof(ucontext_t, uc_mcontext.gregs) + static_cast<std::size_t>(reg) * sizeof(greg_t);
}
static_assert(gregOffset(REG_R8) == 0x28 && gregOffset(REG_R9) == 0x30 &&
              gregOffset(REG_R10) == 0x38 && gregOffset(REG_R11) == 0x40 &&
              gregOffset(REG_R12) == 0x48 && gregOffset(REG_R13) == 0x50 &&
              gregOffset(REG_R14) == 0x58 && gregOffset(REG_R15) == 0x60);
static_assert(gregOffset(REG_RDI) == 0x68 && gregOffset(REG_RSI) == 0x70 &&
              gregOffset(REG_RBP) == 0x78 && gregOffset(REG_RBX) == 0x80 &&
              gregOffset(REG_RDX) == 0x88 && gregOffset(REG_RAX) == 0x90 &&
              gregOffset(REG_RCX) == 0x98 && gregOffset(REG_RSP) == 0xa0 &&
              gregOffset(REG_RIP) == 0xa8);

}  // namespace

// The kernel returns from the handler to this trampoline: the C library's
// two instructions, after unwind information saying where the signal frame
// keeps the interrupted registers. The CFA is the saved rsp; every other
// register is read from its slot. Each escape is DW_CFA_expression (0x10),
// the DWARF register number, the expression's length, then DW_OP_breg7
// (0x77: rsp plus) with the offset as a signed LEB128 (two bytes from 0x40
// on). The nop keeps the return address minus one, where unwinders look,
// inside this entry.
extern "C" void runnerDumpSignalReturn();
asm(R"(
  .text
  .p2align 4
  .cfi_startproc simple
  .cfi_signal_frame
  # CFA: DW_CFA_def_cfa_expression (0x0f), 4 bytes: DW_OP_breg7 0xa0 (rsp slot), DW_OP_deref
  .cfi_escape 0x0f, 0x04, 0x77, 0xa0, 0x01, 0x06
  .cfi_escape 0x10, 0x08, 0x02, 0x77, 0x28        # r8  at 0x28
  .cfi_escape 0x10, 0x09, 0x02, 0x77, 0x30        # r9  at 0x30
  .cfi_escape 0x10, 0x0a, 0x02, 0x77, 0x38        # r10 at 0x38
  .cfi_escape 0x10, 0x0b, 0x03, 0x77, 0xc0, 0x00  # r11 at 0x40
  .cfi_escape 0x10, 0x0c, 0x03, 0x77, 0xc8, 0x00  # r12 at 0x48
  .cfi_escape 0x10, 0x0d, 0x03, 0x77, 0xd0, 0x00  # r13 at 0x50
  .cfi_escape 0x10, 0x0e, 0x03, 0x77, 0xd8, 0x00  # r14 at 0x58
  .cfi_escape 0x10, 0x0f, 0x03, 0x77, 0xe0, 0x00  # r15 at 0x60
  .cfi_escape 0x10, 0x05, 0x03, 0x77, 0xe8, 0x00  # rdi (5) at 0x68
  .cfi_escape 0x10, 0x04, 0x03, 0x77, 0xf0, 0x00  # rsi (4) at 0x70
  .cfi_escape 0x10, 0x06, 0x03, 0x77, 0xf8, 0x00  # rbp (6) at 0x78
  .cfi_escape 0x10, 0x03, 0x03, 0x77, 0x80, 0x01  # rbx (3) at 0x80
  .cfi_escape 0x10, 0x01, 0x03, 0x77, 0x88, 0x01  # rdx (1) at 0x88
  .cfi_escape 0x10, 0x00, 0x03, 0x77, 0x90, 0x01  # rax (0) at 0x90
  .cfi_escape 0x10, 0x02, 0x03, 0x77, 0x98, 0x01  # rcx (2) at 0x98
  .cfi_escape 0x10, 0x10, 0x03, 0x77, 0xa8, 0x01  # rip (16) at 0xa8
  nop
  .type runnerDumpSignalReturn, @function
runnerDumpSignalReturn:
  # mov $15 (rt_sigreturn), %rax; syscall
  .byte 0x48, 0xc7, 0xc0, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x05
  .size runnerDumpSignalReturn, . - runnerDumpSignalReturn
  .cfi_endproc
)");

int installHandlerPastSanitizers(int signal, RawSignalHandler handler, unsigned long flags) {
  stack_internal::noteSignalReturn(reinterpret_cast<std::uintptr_t>(&runnerDumpSignalReturn));
  // The mask is empty.
  const KernelSigaction action = {handler, SA_SIGINFO | kSaRestorer | flags, runnerDumpSignalReturn,
                                  0};
  return kernelSigaction(signal, &action, nullptr) == 0 ? 0 : errno;
}

#else

int installHandlerPastSanitizers(int signal, RawSignalHandler handler, unsigned long flags) {
  struct sigaction action = {};
  // The kernel passes siginfo_t* and ucontext_t*; RawSignalHandler keeps
  // them as void* so that its header needs no <signal.h>.
  action.sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler);
  action.sa_flags = static_cast<int>(SA_SIGINFO | flags);
  sigemptyset(&action.sa_mask);
  if (::sigaction(signal, &action, nullptr) != 0) return errno;
  stack_internal::noteSignalReturnOf(signal);
  return 0;
}

#endif

void stack_internal::noteSignalReturnOf(int signal) {
  KernelSigaction current = {};
  if (kernelSigaction(signal, nullptr, &current) != 0) return;
  if ((current.flags & kSaRestorer) == 0) return;
  noteSignalReturn(reinterpret_cast<std::uintptr_t>(current.restorer));
}

}  // namespace runner::platform
