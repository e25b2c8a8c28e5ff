/*
 * Formats in two passes over the same arguments: the first only measures, the second writes into a
 * string of that size.
 */
#include "runner/text/str_format.h"

#include <cstdarg>
#include <cstdio>

namespace runner {

std::string strFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so the second pass needs a copy taken beforehand.
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  // A negative size reports a formatting error and gives the empty text.
  if (size > 0) {
    out.resize(static_cast<std::size_t>(size));
    // The extra byte is for the terminator, which lands on the string's own closing null.
    std::vsnprintf(out.data(), out.size() + 1, format, again);
  }
  va_end(again);
  return out;
}

}  // namespace runner
