// What a trace event costs the thread that records it: taking the clock and
// the copy of the raw record into the thread's buffer, with the writer
// thread formatting and streaming to /dev/null. A span is two events (begin
// and end).
//
// The floor is what any recorder of timed events pays: a clock read, an
// atomic increment (to claim a place) and a 32-byte copy. The AgainstFloor
// benchmarks time batches of the floor and of events in turns within one
// run, so that the machine's load weighs on both alike, and report both
// figures per event and their ratio:
//
//   taskset -c 1 trace_event_bench --benchmark_filter=AgainstFloor
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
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

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runner/platform/clock.h"
#include "runner/trace/tracer.h"

namespace {

// Fewer events than a thread's buffer holds, even at their longest here
// (the escaped instant, about 190 bytes raw).
constexpr int kEventsPerTrace = 1000;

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

// The floor's 32 bytes: a moment, the place claimed and two words of
// payload, written into a ring as a recorder would.
struct FloorRecord {
  std::int64_t nanos;
  std::uint64_t place;
  std::uint64_t payload[2];
};
static_assert(sizeof(FloorRecord) == 32);

class Floor {
 public:
  void event(std::uint64_t payload) {
    FloorRecord record{runner::platform::monotonicNanos(),
                       next_.fetch_add(1, std::memory_order_relaxed),
                       {payload, payload}};
    std::memcpy(&ring_[record.place % kRing], &record, sizeof record);
    benchmark::ClobberMemory();
  }

 private:
  static constexpr std::size_t kRing = 1024;
  std::atomic<std::uint64_t> next_{0};
  FloorRecord ring_[kRing];
};

void BM_TraceFloor(benchmark::State& state) {
  static Floor floor;
  std::uint64_t n = 0;
  for (auto _ : state) floor.event(++n);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceFloor);

// Events and the floor in turns, kBatch of each per iteration, each batch
// timed on its own; `events` records kBatch events.
constexpr int kBatch = 100;
static_assert(kEventsPerTrace % kBatch == 0);

template <typename Events>
void againstFloor(benchmark::State& state, int eventsPerCall, Events events) {
  static Floor floor;
  DevNullTrace trace(state);
  std::int64_t floorNanos = 0;
  std::int64_t eventNanos = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::int64_t start = runner::platform::monotonicNanos();
    for (int i = 0; i < kBatch * eventsPerCall; ++i) floor.event(++n);
    const std::int64_t between = runner::platform::monotonicNanos();
    events();
    floorNanos += between - start;
    eventNanos += runner::platform::monotonicNanos() - between;
    trace.count(state, kBatch * eventsPerCall);
  }
  const double count = static_cast<double>(state.iterations()) * kBatch * eventsPerCall;
  state.counters["floor_ns"] = static_cast<double>(floorNanos) / count;
  state.counters["event_ns"] = static_cast<double>(eventNanos) / count;
  state.counters["ratio"] = static_cast<double>(eventNanos) / static_cast<double>(floorNanos);
}

void BM_TraceInstantAgainstFloor(benchmark::State& state) {
  againstFloor(state, 1, [] {
    for (int i = 0; i < kBatch; ++i) runner::trace::traceInstant("example ended");
  });
}
BENCHMARK(BM_TraceInstantAgainstFloor);

// A span is two events: its figures are per event, against two floors.
void BM_TraceSpanAgainstFloor(benchmark::State& state) {
  std::int64_t n = 0;
  againstFloor(state, 2, [&n] {
    for (int i = 0; i < kBatch; ++i) {
      runner::trace::TraceSpan span("BenchmarkShard_r133", {{"N", ++n}});
    }
  });
}
BENCHMARK(BM_TraceSpanAgainstFloor);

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
