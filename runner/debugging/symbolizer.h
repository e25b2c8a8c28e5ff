#ifndef RUNNER_DEBUGGING_SYMBOLIZER_H_
#define RUNNER_DEBUGGING_SYMBOLIZER_H_

// Turns program counters of this process into functions, source lines and
// modules, from the process's own mappings and debug information. The
// result is structured, one entry per pc with the chain of functions
// inlined at it, so crash reports and profiles read the same answer.

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "runner/platform/config.h"

namespace runner::platform {

// A pc to symbolise. `exact` says that pc is the address of an instruction
// itself (one a signal interrupted, a profiler's sample); otherwise it is a
// return address, which points after its call, possibly into the next line
// or function, and the lookup uses pc - 1.
struct PcQuery {
  std::uintptr_t pc = 0;
  bool exact = false;
};

// One function at a pc and where in it the pc is.
struct SourceLine {
  std::string function;  // demangled and qualified; "?" when unknown
  std::string file;      // empty without line information
  int line = 0;          // 0 without line information
};

// What one pc stands for.
struct SymbolizedPc {
  std::uintptr_t pc = 0;  // as queried

  // The functions at the pc, innermost first: those inlined at it, each
  // followed by the one it was inlined into, and last the function whose
  // machine code holds the pc. Never empty. The file and line of an inlined
  // function are the pc's position in it; those of each later entry are the
  // call site of the entry before it.
  std::vector<SourceLine> lines;

  // The ELF symbol that holds the pc: pc minus its start. Unset without a
  // symbol, when the last entry of `lines` comes from the debug
  // information alone.
  bool hasSymbolOffset = false;
  std::uintptr_t symbolOffset = 0;

  // The loaded file that holds the pc. All empty or 0 when none does.
  std::string modulePath;
  std::string moduleBuildId;        // lower-case hex; empty when it has none
  std::uintptr_t moduleStart = 0;   // the lowest address of its mappings
  std::uintptr_t moduleEnd = 0;     // one past the highest
  std::uintptr_t moduleOffset = 0;  // pc - moduleStart

  // The module is a sanitizer's runtime (libtsan, libasan...).
  bool inSanitizerRuntime = false;
};

// Thrown by symbolizePcs when the library that reads debug information
// can't be had: it is not installed, there was no memory or descriptor left
// to load it, or its loading did not finish in time (another thread may
// hold the dynamic loader's lock, having crashed inside it). what() says
// which, as a phrase ("libdw.so.1 did not finish loading in time").
class SymbolizerUnavailable : public std::exception {
 public:
  // `reason` must outlive the exception: a literal, or static storage.
  explicit SymbolizerUnavailable(const char* reason) : reason_(reason) {}
  const char* what() const noexcept override { return reason_; }

 private:
  const char* reason_;
};

// Symbolises every query, in order. Libraries loaded since an earlier call
// are found. Allocates and takes a lock; not for signal handlers. The first
// call loads the debug-information library, and throws
// SymbolizerUnavailable when that fails or takes too long. Throws
// std::bad_alloc when memory runs out, also inside libdw (which would
// otherwise end the process); after that, every call throws it.
// Thread-safe: calls from several threads take turns over one view of the
// process, and a call that finds that view busy for more than two seconds
// (a crash while another thread symbolises) opens a view of its own. The
// crash reporter, while it reports, has a view of its own and takes no
// lock (internal/report_heap.h).
std::vector<SymbolizedPc> symbolizePcs(std::span<const PcQuery> queries);

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_SYMBOLIZER_H_
