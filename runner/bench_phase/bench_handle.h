#ifndef RUNNER_BENCH_PHASE_BENCH_HANDLE_H_
#define RUNNER_BENCH_PHASE_BENCH_HANDLE_H_

// The handle that the benchmark phase passes to a benchmark body, with the
// timer behind the figures the report prints.

#include <cstdint>
#include <string_view>

#include "runner/bench_phase/bench_meter.h"

namespace runner {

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

}  // namespace runner

#endif  // RUNNER_BENCH_PHASE_BENCH_HANDLE_H_
