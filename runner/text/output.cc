#include "runner/output.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "runner/platform/fd_io.h"

namespace runner {

namespace {

std::atomic<bool> outputReserved{false};
std::atomic<pthread_t> outputOwner{};

void waitIfReservedByAnother() {
  if (!outputReserved.load(std::memory_order_acquire)) return;
  if (pthread_equal(outputOwner.load(std::memory_order_relaxed), pthread_self())) return;
  for (;;) ::pause();
}

}  // namespace

void reserveOutputForCrash() {
  outputOwner.store(pthread_self(), std::memory_order_relaxed);
  outputReserved.store(true, std::memory_order_release);
}

void writeOut(std::string_view text) {
  waitIfReservedByAnother();
  platform::writeAll(1, text);
}

void writeErr(std::string_view text) {
  waitIfReservedByAnother();
  platform::writeAll(2, text);
}

std::string strFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (size > 0) {
    out.resize(static_cast<std::size_t>(size));
    std::vsnprintf(out.data(), out.size() + 1, format, again);
  }
  va_end(again);
  return out;
}

}  // namespace runner
