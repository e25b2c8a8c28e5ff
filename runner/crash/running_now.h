#ifndef RUNNER_CRASH_RUNNING_NOW_H_
#define RUNNER_CRASH_RUNNING_NOW_H_

// What the run is doing at this moment: the example, benchmark run or plain
// check that a phase is running, on which thread and since when. The phases
// set it; the time-limit alarm reads it from its own thread to say what was
// running when the time ran out, and to show that thread's stack first; the
// recorders label their samples with its name (running_labels.h).

#include <cstdint>
#include <string>
#include <string_view>

namespace runner {

enum class RunningKind { kExample, kBenchmark, kPlainCheck };

// Marks `name` as running on the calling thread from construction until
// destruction: a table's name, or a benchmark run's as its report line
// shows it ("Benchmark-4"). `n` is a benchmark run's iteration count.
// `name` must stay valid as long as the scope. Scopes don't nest: one thing
// runs at a time. Reading takes no lock; construction keeps a copy of a
// name it has not seen before for the recorders' labels, which allocates.
class RunningScope {
 public:
  RunningScope(RunningKind kind, std::string_view name, std::int64_t n = 0);
  ~RunningScope();
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
};

struct RunningNow {
  bool running = false;
  RunningKind kind = RunningKind::kExample;
  std::string_view name;
  std::int64_t n = 0;
  std::int64_t startNanos = 0;  // on the monotonic clock
  int threadId = 0;             // the kernel's id of the thread running it
};

// What runs now, as consistent as the moment allows: a change under way
// while reading is waited out.
RunningNow runningNow();

// One line, without a line feed, naming what runs now and for how long,
// counted up to `nowNanos`: "running example Example_Sleep for 301ms",
// "running benchmark Benchmark with N=1000 for 1.2s", "running plain check
// CheckX for 2s" (durations to the millisecond). Empty when nothing runs.
std::string describeRunning(const RunningNow& now, std::int64_t nowNanos);

}  // namespace runner

#endif  // RUNNER_CRASH_RUNNING_NOW_H_
