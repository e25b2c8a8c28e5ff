// The text layout of a stack, from the symboliser's structured answer.

#include "runner/debugging/stack_format.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runner/debugging/internal/crash_reporter.h"
#include "runner/debugging/internal/report_layout.h"
#include "runner/debugging/standard_names.h"
#include "runner/debugging/symbolize_with_room.h"
#include "runner/debugging/symbolizer.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/thread_identity.h"
#include "runner/platform/thread_state.h"

namespace runner::platform {
namespace {

// One function of a stack: its name and where the pc is in it.
struct Frame {
  std::string function;
  std::string position;
};

// Where the pc is in the function: a file and line, else a module and
// offset. A function inlined into the pc's code has no code offset of its
// own, so only the entry that holds the code (`holdsCode`) gets the offset
// into its symbol.
std::string positionText(const SymbolizedPc& pc, const SourceLine& line, bool holdsCode) {
  char number[32];
  std::string out;
  if (!line.file.empty()) {
    out += line.file;
    std::snprintf(number, sizeof number, ":%d", line.line);
    out += number;
    if (holdsCode && pc.hasSymbolOffset) {
      std::snprintf(number, sizeof number, " +0x%jx", static_cast<std::uintmax_t>(pc.symbolOffset));
      out += number;
    }
  } else if (!pc.modulePath.empty()) {
    out += pc.modulePath;
    std::snprintf(number, sizeof number, "(+0x%jx)", static_cast<std::uintmax_t>(pc.moduleOffset));
    out += number;
  } else {
    std::snprintf(number, sizeof number, "0x%jx (no module)", static_cast<std::uintmax_t>(pc.pc));
    out += number;
  }
  return out;
}

// Two lines per frame, the function and then a tab and its position; a run
// of the standard library's call machinery (std::function, std::invoke,
// thread launch) says nothing about the program and becomes one line.
void appendFrames(const std::vector<Frame>& frames, std::string* out) {
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t end = i;
    while (end < frames.size() && isCallMachinery(frames[end].function)) ++end;
    if (end > i) {
      const std::size_t run = end - i;
      *out += "[" + std::to_string(run) + (run == 1 ? " frame" : " frames") +
              " of standard-library call machinery]\n";
      i = end;
      continue;
    }
    *out += frames[i].function;
    *out += "\n\t";
    *out += frames[i].position;
    *out += '\n';
    ++i;
  }
}

std::string headerOf(const StackTrace& trace) {
  const std::string state =
      trace.threadId == currentThreadId() ? std::string("running") : threadState(trace.threadId);
  return stack_internal::threadHeader(trace.threadId, state);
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
  std::vector<SymbolizedPc> pcs;
  try {
    pcs = symbolizePcsWithRoom(queries);
  } catch (const SymbolizerUnavailable& unavailable) {
    return std::string("\t(can't symbolise: ") + unavailable.what() +
           "; program counters and modules follow)\n" + rawStackText(trace);
  }
  // A stack captured in a signal handler under a sanitizer may begin inside
  // the sanitizer's own runtime, which delivered the signal; those frames
  // say nothing about the thread.
  std::size_t first = 0;
  while (first < pcs.size() && pcs[first].inSanitizerRuntime) ++first;
  if (first == pcs.size()) first = 0;
  std::vector<Frame> frames;
  for (std::size_t i = first; i < pcs.size(); ++i) {
    const std::vector<SourceLine>& lines = pcs[i].lines;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      frames.push_back(Frame{shortenStandardNames(lines[j].function),
                             positionText(pcs[i], lines[j], j + 1 == lines.size())});
    }
  }
  std::string out;
  appendFrames(frames, &out);
  if (trace.truncated) out += "...additional frames elided...\n";
  return out;
}

void writeStackSection(int fd, const std::string& header, const StackTrace& trace) {
  try {
    writeAll(fd, header + formatFrames(trace));
  } catch (...) {
    writeAll(fd, header);
    writeAll(fd, "\t(can't symbolise: out of memory; program counters and modules follow)\n");
    writeRawStack(fd, trace);
  }
}

}  // namespace stack_internal

std::string formatStack(const StackTrace& trace) {
  return headerOf(trace) + stack_internal::formatFrames(trace);
}

void writeStack(int fd, const StackTrace& trace) {
  stack_internal::writeStackSection(fd, headerOf(trace), trace);
}

}  // namespace runner::platform
