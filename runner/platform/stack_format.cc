// The text layout of a stack, from the symboliser's structured answer.

#include "runner/platform/stack_format.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runner/platform/stack_internal.h"
#include "runner/platform/symbolizer.h"

namespace runner::platform {
namespace {

// Two lines: the function, then a tab and where the pc is in it. A
// function inlined into the pc's code has no code offset of its own, so
// only the entry that holds the code (`holdsCode`) gets the offset into
// its symbol.
void appendFrame(const SymbolizedPc& pc, const SourceLine& line, bool holdsCode,
                 std::string* out) {
  char number[32];
  *out += line.function;
  *out += "\n\t";
  if (!line.file.empty()) {
    *out += line.file;
    std::snprintf(number, sizeof number, ":%d", line.line);
    *out += number;
    if (holdsCode && pc.hasSymbolOffset) {
      std::snprintf(number, sizeof number, " +0x%jx",
                    static_cast<std::uintmax_t>(pc.symbolOffset));
      *out += number;
    }
  } else if (!pc.modulePath.empty()) {
    *out += pc.modulePath;
    std::snprintf(number, sizeof number, "(+0x%jx)", static_cast<std::uintmax_t>(pc.moduleOffset));
    *out += number;
  } else {
    std::snprintf(number, sizeof number, "0x%jx (no module)", static_cast<std::uintmax_t>(pc.pc));
    *out += number;
  }
  *out += '\n';
}

}  // namespace

namespace stack_internal {

std::string formatFrames(const StackTrace& trace) {
  // Whatever asks for frames is writing a report now.
  releaseReportMemory();
  std::vector<PcQuery> queries(trace.depth);
  for (std::size_t i = 0; i < trace.depth; ++i) {
    queries[i] = PcQuery{reinterpret_cast<std::uintptr_t>(trace.pcs[i]), trace.exactPc(i)};
  }
  const std::vector<SymbolizedPc> pcs = symbolizePcs(queries);
  // A stack captured in a signal handler under a sanitizer may begin inside
  // the sanitizer's own runtime, which delivered the signal; those frames
  // say nothing about the thread.
  std::size_t first = 0;
  while (first < pcs.size() && pcs[first].inSanitizerRuntime) ++first;
  if (first == pcs.size()) first = 0;
  std::string out;
  for (std::size_t i = first; i < pcs.size(); ++i) {
    const std::vector<SourceLine>& lines = pcs[i].lines;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      appendFrame(pcs[i], lines[j], j + 1 == lines.size(), &out);
    }
  }
  if (trace.truncated) out += "...additional frames elided...\n";
  return out;
}

}  // namespace stack_internal

std::string formatStack(const StackTrace& trace) {
  const std::string state = trace.threadId == stack_internal::currentThreadId()
                                ? std::string("running")
                                : stack_internal::threadState(trace.threadId);
  return stack_internal::threadHeader(trace.threadId, state) + stack_internal::formatFrames(trace);
}

}  // namespace runner::platform
