#ifndef RUNNER_REGISTRY_H_
#define RUNNER_REGISTRY_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace runner {

// The handle a plain check receives. There are no plain checks in this
// runner's table, but the phase runs any that a table registers.
class CheckHandle {
 public:
  explicit CheckHandle(std::string_view name) : name_(name) {}
  std::string_view name() const { return name_; }
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  std::string_view name_;
  bool failed_ = false;
};

// What a benchmark run reads at the edges of its timed window: a monotonic
// clock and the process's cumulative heap allocation counters. The runner
// passes the process's own; tests pass fakes.
class BenchMeter {
 public:
  struct Allocs {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;  // bytes asked for; frees are not subtracted
  };

  virtual ~BenchMeter() = default;
  virtual std::int64_t nowNanos() = 0;
  virtual Allocs allocs() = 0;
};

// The handle a benchmark body receives: the iteration count of the current
// run and the switch that asks for the allocation columns. The runner also
// keeps the run's figures here, measured by the handle's timer. A handle is
// used by one thread at a time.
class BenchHandle {
 public:
  // `meter` must outlive the handle.
  BenchHandle(std::string_view name, BenchMeter& meter) : name_(name), meter_(&meter) {}
  BenchHandle(const BenchHandle&) = delete;
  BenchHandle& operator=(const BenchHandle&) = delete;

  std::string_view name() const { return name_; }
  void enableAllocReport() { allocReport_ = true; }
  bool allocReport() const { return allocReport_; }

  // Iterations the body performs in the current run; set by the runner
  // before each run, only read by the body.
  std::int64_t N = 0;

  // The timer. Its figures cover the time the timer ran and the heap
  // allocations of the whole process meanwhile.
  void resetTimer() {
    elapsedNanos_ = 0;
    allocCount_ = 0;
    allocBytes_ = 0;
  }
  // Counters first, clock last, and the clock first again on stop, so the
  // counter readings stay outside the clock's window.
  void startTimer() {
    if (timerOn_) return;
    startAllocs_ = meter_->allocs();
    startNanos_ = meter_->nowNanos();
    timerOn_ = true;
  }
  void stopTimer() {
    if (!timerOn_) return;
    elapsedNanos_ += meter_->nowNanos() - startNanos_;
    const BenchMeter::Allocs now = meter_->allocs();
    allocCount_ += now.count - startAllocs_.count;
    allocBytes_ += now.bytes - startAllocs_.bytes;
    timerOn_ = false;
  }

  std::int64_t elapsedNanos() const { return elapsedNanos_; }
  std::uint64_t allocCount() const { return allocCount_; }
  std::uint64_t allocBytes() const { return allocBytes_; }

 private:
  std::string_view name_;
  BenchMeter* meter_;
  bool allocReport_ = false;
  std::int64_t elapsedNanos_ = 0;
  std::uint64_t allocCount_ = 0;
  std::uint64_t allocBytes_ = 0;
  bool timerOn_ = false;
  std::int64_t startNanos_ = 0;
  BenchMeter::Allocs startAllocs_;
};

struct PlainCheck {
  std::string_view name;
  void (*fn)(CheckHandle*);
};

struct BenchmarkRecord {
  std::string_view name;
  void (*fn)(BenchHandle*);
};

struct ExampleRecord {
  std::string_view name;
  void (*fn)();
  std::string_view output;  // the expected listing
  bool unordered;           // false: the order of the lines matters
};

// The three registration tables, in running and listing order. The spans
// must outlive the run; they normally point at static arrays.
struct Tables {
  std::span<const PlainCheck> tests;
  std::span<const BenchmarkRecord> benchmarks;
  std::span<const ExampleRecord> examples;
};

}  // namespace runner

#endif  // RUNNER_REGISTRY_H_
