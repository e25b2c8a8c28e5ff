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

// The handle a benchmark body receives: the iteration count of the current
// run, and the switch that asks for the allocation columns.
class BenchHandle {
 public:
  explicit BenchHandle(std::string_view name) : name_(name) {}
  BenchHandle(const BenchHandle&) = delete;
  BenchHandle& operator=(const BenchHandle&) = delete;

  std::string_view name() const { return name_; }
  void enableAllocReport() { allocReport_ = true; }
  bool allocReport() const { return allocReport_; }

  // Iterations the body performs in the current run; set by the runner
  // before each run, only read by the body.
  std::int64_t N = 0;

 private:
  std::string_view name_;
  bool allocReport_ = false;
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
