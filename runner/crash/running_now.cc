// A sequence lock over a few atomic words: the writer, a phase on its own
// thread, never waits; the reader, the alarm, retries while a change is
// under way. Names are views into the tables, so nothing is copied. Every
// access is sequentially consistent (no fences, which ThreadSanitizer does
// not follow): a reader that saw any word of a change sees the sequence
// number it bumped. Both sides run once per example, so the order costs
// nothing that counts.

#include "runner/crash/running_now.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "runner/platform/clock.h"
#include "runner/platform/thread_identity.h"
#include "runner/recorders/running_labels.h"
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
  const std::uint32_t sequence = record.sequence.load();
  record.sequence.store(sequence + 1);
  change();
  record.sequence.store(sequence + 2);
}

}  // namespace

RunningScope::RunningScope(RunningKind kind, std::string_view name, std::int64_t n) {
  const std::int64_t start = platform::monotonicNanos();
  const int threadId = platform::currentThreadId();
  update([&] {
    record.kind.store(static_cast<int>(kind));
    record.name.store(name.data());
    record.nameSize.store(name.size());
    record.n.store(n);
    record.startNanos.store(start);
    record.threadId.store(threadId);
    record.running.store(true);
  });
  platform::setRunningLabel(name);
}

RunningScope::~RunningScope() {
  platform::setRunningLabel({});
  update([] { record.running.store(false); });
}

RunningNow runningNow() {
  // A writer is never busy for long, but may be descheduled in the middle;
  // yielding lets it finish. A reader that never sees a whole change says
  // nothing rather than pair one change's name with another's size.
  constexpr int kTries = 1000;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const std::uint32_t before = record.sequence.load();
    if (before % 2 == 0) {
      RunningNow now;
      now.running = record.running.load();
      now.kind = static_cast<RunningKind>(record.kind.load());
      now.name = std::string_view(record.name.load(), record.nameSize.load());
      now.n = record.n.load();
      now.startNanos = record.startNanos.load();
      now.threadId = record.threadId.load();
      if (record.sequence.load() == before) return now;
    }
    std::this_thread::yield();
  }
  return RunningNow{};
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
