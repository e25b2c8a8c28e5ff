// A sequence lock over a few atomic words: the writer, a phase on its own
// thread, never waits; the reader, the alarm, retries while a change is
// under way. Names are views into the tables, so nothing is copied.

#include "runner/crash/running_now.h"

#include <atomic>
#include <chrono>

#include "runner/platform/clock.h"
#include "runner/platform/thread_identity.h"
#include "runner/text/duration_format.h"

namespace runner {
namespace {

struct Record {
  std::atomic<std::uint32_t> sequence{0};  // odd while a change is under way
  std::atomic<bool> running{false};
  std::atomic<int> kind{0};
  std::atomic<const char*> name{nullptr};
  std::atomic<std::size_t> nameSize{0};
  std::atomic<std::int64_t> n{0};
  std::atomic<std::int64_t> startNanos{0};
  std::atomic<int> threadId{0};
};

Record record;

template <typename Change>
void update(Change change) {
  const std::uint32_t sequence = record.sequence.load(std::memory_order_relaxed);
  record.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  change();
  record.sequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace

RunningScope::RunningScope(RunningKind kind, std::string_view name, std::int64_t n) {
  const std::int64_t start = platform::monotonicNanos();
  const int threadId = platform::currentThreadId();
  update([&] {
    record.kind.store(static_cast<int>(kind), std::memory_order_relaxed);
    record.name.store(name.data(), std::memory_order_relaxed);
    record.nameSize.store(name.size(), std::memory_order_relaxed);
    record.n.store(n, std::memory_order_relaxed);
    record.startNanos.store(start, std::memory_order_relaxed);
    record.threadId.store(threadId, std::memory_order_relaxed);
    record.running.store(true, std::memory_order_relaxed);
  });
}

RunningScope::~RunningScope() {
  update([] { record.running.store(false, std::memory_order_relaxed); });
}

RunningNow runningNow() {
  // A writer is never interrupted for long; after this many tries the
  // reader takes what it has rather than hold up a crash report.
  constexpr int kTries = 1000;
  RunningNow now;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const std::uint32_t before = record.sequence.load(std::memory_order_acquire);
    if (before % 2 != 0) continue;
    now.running = record.running.load(std::memory_order_relaxed);
    now.kind = static_cast<RunningKind>(record.kind.load(std::memory_order_relaxed));
    now.name = std::string_view(record.name.load(std::memory_order_relaxed),
                                record.nameSize.load(std::memory_order_relaxed));
    now.n = record.n.load(std::memory_order_relaxed);
    now.startNanos = record.startNanos.load(std::memory_order_relaxed);
    now.threadId = record.threadId.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (record.sequence.load(std::memory_order_relaxed) == before) break;
  }
  return now;
}

std::string describeRunning(const RunningNow& now, std::int64_t nowNanos) {
  if (!now.running || now.name.data() == nullptr) return "";
  std::string line = "running ";
  switch (now.kind) {
    case RunningKind::kExample:
      line += "example ";
      break;
    case RunningKind::kBenchmark:
      line += "benchmark ";
      break;
    case RunningKind::kPlainCheck:
      line += "plain check ";
      break;
  }
  line += now.name;
  if (now.kind == RunningKind::kBenchmark) line += " with N=" + std::to_string(now.n);
  const std::int64_t elapsed = nowNanos > now.startNanos ? nowNanos - now.startNanos : 0;
  const std::chrono::milliseconds millis =
      std::chrono::round<std::chrono::milliseconds>(std::chrono::nanoseconds(elapsed));
  line += " for " + formatCompactDuration(millis);
  return line;
}

}  // namespace runner
