// Program counters with the modules that hold them, found without the
// symboliser and without allocating, for the reports that can't symbolise:
// a crash with no reporter thread, a fault inside the symboliser itself,
// or a process out of memory.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/debugging/internal/report_layout.h"
#include "runner/platform/fd_io.h"

namespace runner::platform::stack_internal {
namespace {

constexpr std::size_t kMaxPath = 256;

// Where one pc was found: the file of its mapping and the pc's offset from
// the lowest address that file is mapped at, as the symbolised frames
// print it.
struct ModuleOf {
  char path[kMaxPath];
  std::size_t pathLength = 0;
  std::uintptr_t offset = 0;
  bool found = false;
};

std::uintptr_t parseHex(std::string_view text, std::size_t* at) {
  std::uintptr_t value = 0;
  for (; *at < text.size(); ++*at) {
    const char c = text[*at];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      break;
    }
    value = value * 16 + static_cast<std::uintptr_t>(digit);
  }
  return value;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::uintptr_t fileOffset = 0;
  std::string_view path;
};

bool parseMapping(std::string_view line, Mapping* mapping) {
  std::size_t at = 0;
  mapping->start = parseHex(line, &at);
  if (at >= line.size() || line[at] != '-') return false;
  ++at;
  mapping->end = parseHex(line, &at);
  // Skip the permissions, then read the offset.
  at = line.find(' ', at);
  if (at == std::string_view::npos) return false;
  ++at;
  at = line.find(' ', at);
  if (at == std::string_view::npos) return false;
  ++at;
  mapping->fileOffset = parseHex(line, &at);
  // Device and inode, then the path after the padding.
  for (int field = 0; field < 2; ++field) {
    at = line.find(' ', at + 1);
    if (at == std::string_view::npos) return false;
  }
  while (at < line.size() && line[at] == ' ') ++at;
  mapping->path = line.substr(at);
  return true;
}

// Finds the module of every pc in one pass over /proc/self/maps.
void findModules(const StackTrace& trace, ModuleOf* modules) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  std::size_t filled = 0;
  // The lowest address of the file being read, from its first mapping.
  char basePath[kMaxPath];
  std::size_t basePathLength = 0;
  std::uintptr_t base = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + filled, sizeof buffer - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < filled; ++i) {
      if (buffer[i] != '\n') continue;
      Mapping mapping;
      if (parseMapping(std::string_view(buffer + lineStart, i - lineStart), &mapping) &&
          !mapping.path.empty() && mapping.path.size() < kMaxPath) {
        if (mapping.fileOffset == 0 || std::string_view(basePath, basePathLength) != mapping.path) {
          basePathLength = mapping.path.copy(basePath, kMaxPath);
          base = mapping.start;
        }
        for (std::size_t f = 0; f < trace.depth; ++f) {
          const auto pc = reinterpret_cast<std::uintptr_t>(trace.pcs[f]);
          if (modules[f].found || pc < mapping.start || pc >= mapping.end) continue;
          modules[f].pathLength = mapping.path.copy(modules[f].path, kMaxPath);
          modules[f].offset = pc - base;
          modules[f].found = true;
        }
      }
      lineStart = i + 1;
    }
    // Keep the unfinished line; one longer than the buffer is dropped.
    if (lineStart == 0) lineStart = filled;
    for (std::size_t i = lineStart; i < filled; ++i) buffer[i - lineStart] = buffer[i];
    filled -= lineStart;
  }
  ::close(fd);
}

// Makes the lines of writeRawStack one at a time in a fixed buffer and hands
// each to `sink`.
template <typename Sink>
void makeRawStackLines(const StackTrace& trace, Sink sink) {
  ModuleOf modules[kMaxFrames];
  findModules(trace, modules);
  for (std::size_t i = 0; i < trace.depth; ++i) {
    char line[kMaxPath + 64];
    std::size_t n = 0;
    line[n++] = '\t';
    n += putHex(line + n, reinterpret_cast<std::uintptr_t>(trace.pcs[i]));
    if (modules[i].found) {
      line[n++] = ' ';
      for (std::size_t c = 0; c < modules[i].pathLength; ++c) line[n++] = modules[i].path[c];
      line[n++] = '(';
      line[n++] = '+';
      n += putHex(line + n, modules[i].offset);
      line[n++] = ')';
    }
    line[n++] = '\n';
    sink(std::string_view(line, n));
  }
  if (trace.truncated) sink("\t...\n");
}

}  // namespace

std::size_t putHex(char* out, std::uintptr_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t n = 0;
  out[n++] = '0';
  out[n++] = 'x';
  int shift = 60;
  while (shift > 0 && ((value >> shift) & 0xf) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out[n++] = kDigits[(value >> shift) & 0xf];
  return n;
}

std::size_t putDecimal(char* out, unsigned value) {
  char reversed[kMaxDecimalText];
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

void writeRawStack(int fd, const StackTrace& trace) {
  makeRawStackLines(trace, [fd](std::string_view line) { writeAll(fd, line); });
}

std::string rawStackText(const StackTrace& trace) {
  std::string text;
  makeRawStackLines(trace, [&text](std::string_view line) { text += line; });
  return text;
}

}  // namespace runner::platform::stack_internal
