// The header line of one thread's section in a dump or crash report.

#include <cstdio>
#include <string>
#include <string_view>

#include "runner/debugging/internal/report_layout.h"
#include "runner/platform/thread_state.h"

namespace runner::platform::stack_internal {

namespace {

// A name as the header shows it, in quotes, with quotes, backslashes and
// other bytes that are not printable ASCII escaped: a name taken from the
// program's file name can't break the report's lines.
std::string quotedName(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string threadHeader(int threadId, std::string_view state) {
  std::string header = "thread " + std::to_string(threadId);
  const std::string name = threadName(threadId);
  if (!name.empty()) header += " " + quotedName(name);
  header += " [";
  header += state;
  header += "]:\n";
  return header;
}

}  // namespace runner::platform::stack_internal
