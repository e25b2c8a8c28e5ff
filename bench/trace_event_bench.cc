// What a trace event costs the thread that records it: taking the clock,
// the buffer's lock and the copy of the raw record, with the writer thread
// formatting and streaming to /dev/null. A span is two events (begin and
// end).
//
// In a run events are sparse, so the recording thread never waits for the
// writer. The plain benchmarks measure that: they restart the trace, with
// timing paused, before the buffer could fill. The Sustained ones record
// without pause, so they measure the writer's throughput as well: the
// recording threads wait whenever it falls behind. Idle is the cost while no
// trace runs, which every phase pays.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "runner/trace/tracer.h"

namespace {

// Fewer events than the buffer holds, even at their shortest.
constexpr int kEventsPerTrace = 2000;

// Traces into /dev/null for the benchmark's life; in a multi-threaded run
// the first thread starts and stops it.
class DevNullTrace {
 public:
  explicit DevNullTrace(const benchmark::State& state) : leader_(state.thread_index() == 0) {
    if (!leader_) return;
    fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    start();
  }
  ~DevNullTrace() {
    if (!leader_) return;
    runner::trace::stopTrace();
    ::close(fd_);
  }

  // Starts afresh every kEventsPerTrace events, outside the timing, so the
  // recording thread never finds the buffer full. Single-threaded only.
  void count(benchmark::State& state, int events) {
    eventsInTrace_ += events;
    if (eventsInTrace_ < kEventsPerTrace) return;
    state.PauseTiming();
    runner::trace::stopTrace();
    start();
    eventsInTrace_ = 0;
    state.ResumeTiming();
  }

 private:
  void start() {
    std::string error;
    if (!runner::trace::startTrace(fd_, &error)) std::abort();
  }

  bool leader_;
  int fd_ = -1;
  int eventsInTrace_ = 0;
};

void BM_TraceInstant(benchmark::State& state) {
  DevNullTrace trace(state);
  for (auto _ : state) {
    runner::trace::traceInstant("example ended");
    trace.count(state, 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceInstant);

// The benchmark phase's span: a name and N.
void BM_TraceBenchmarkSpan(benchmark::State& state) {
  DevNullTrace trace(state);
  std::int64_t n = 0;
  for (auto _ : state) {
    { runner::trace::TraceSpan span("BenchmarkShard_r133", {{"N", ++n}}); }
    trace.count(state, 2);
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_TraceBenchmarkSpan);

// A long example name with characters to escape, and a text argument.
void BM_TraceEscapedInstant(benchmark::State& state) {
  DevNullTrace trace(state);
  const std::string name = "Example_Shard_r133/\"quoted\"\tand caf\xc3\xa9 and a bad byte \xff";
  for (auto _ : state) {
    runner::trace::traceInstant(name, {{"value", name}});
    trace.count(state, 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceEscapedInstant);

void BM_TraceInstantSustained(benchmark::State& state) {
  DevNullTrace trace(state);
  for (auto _ : state) runner::trace::traceInstant("example ended");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceInstantSustained)->Threads(1)->Threads(2);

void BM_TraceSpanIdle(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) {
    runner::trace::TraceSpan span("BenchmarkShard_r133", {{"N", ++n}});
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_TraceSpanIdle);

}  // namespace

BENCHMARK_MAIN();
