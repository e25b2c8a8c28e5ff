// A small runner whose examples, plain check and benchmark fail the way C++
// code does: exceptions of every kind, thrown directly, from the standard
// library or through std::function, a panic after a lot of output, and
// examples that run into the time limit. Pick one with -test.run='^Name$'
// (and -test.bench for the benchmark).

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/crash/panic.h"
#include "runner/debugging/keep_frame.h"
#include "runner/main/run.h"
#include "runner/main/tables.h"

namespace {

constexpr std::string_view kListing = "ab => 00/ab\n";

void Example_Throw() {
  std::fputs("loading the table\n", stdout);
  throw std::runtime_error("table not found");
}

void Example_ThrowInt() { throw 42; }

void Example_ThrowString() { throw std::string("a string thrown"); }

struct NotAnException {
  int code;
};
void Example_ThrowOther() { throw NotAnException{7}; }

void Example_ThrowNested() {
  try {
    throw std::invalid_argument("key has no shard");
  } catch (...) {
    std::throw_with_nested(std::runtime_error("loading the table"));
  }
}

// Thrown inside the standard library, by std::__throw_out_of_range_fmt.
void Example_ThrowFromLibrary() {
  std::vector<int> empty;
  std::printf("%d\n", empty.at(3));
  SHARDING_KEEP_FRAME();
}

// Through std::function, whose call machinery the stack folds.
void Example_ThrowThroughFunction() {
  const std::function<void()> call = [] { throw std::logic_error("from a lambda"); };
  call();
  SHARDING_KEEP_FRAME();
}

// Thrown and caught inside: nothing to report.
void Example_CaughtInside() {
  try {
    throw std::runtime_error("handled");
  } catch (const std::exception&) {
  }
  std::fputs(kListing.data(), stdout);
}

void Example_Panic() {
  std::fputs("half a listing\n", stdout);
  runner::panic("boom");
}

void Example_PanicWithoutValue() { throw runner::Panic::withoutValue(); }

void Example_ThreadExit() {
  std::fputs("before the exit\n", stdout);
  pthread_exit(nullptr);
}

// More output than the crash report keeps: 10000 numbered lines.
void Example_PanicAfterLongOutput() {
  for (int i = 1; i <= 10000; ++i) std::printf("line %d\n", i);
  runner::panic("after a long listing");
}

// Blocked in a system call, then busy in a loop: the time limit must cut
// both short. The stack dump's signal ends a sleep early, so the sleep goes
// on in a loop.
void Example_Sleep() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) ::sleep(30);
  SHARDING_KEEP_FRAME();
}

__attribute__((noinline)) void spinForHalfAMinute() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
  }
  SHARDING_KEEP_FRAME();
}

void Example_Spin() {
  spinForHalfAMinute();
  SHARDING_KEEP_FRAME();
}

const runner::ExampleRecord kExamples[] = {
    {"Example_Throw", Example_Throw, kListing, false},
    {"Example_ThrowInt", Example_ThrowInt, kListing, false},
    {"Example_ThrowString", Example_ThrowString, kListing, false},
    {"Example_ThrowOther", Example_ThrowOther, kListing, false},
    {"Example_ThrowNested", Example_ThrowNested, kListing, false},
    {"Example_ThrowFromLibrary", Example_ThrowFromLibrary, kListing, false},
    {"Example_ThrowThroughFunction", Example_ThrowThroughFunction, kListing, false},
    {"Example_CaughtInside", Example_CaughtInside, kListing, false},
    {"Example_Panic", Example_Panic, kListing, false},
    {"Example_PanicWithoutValue", Example_PanicWithoutValue, kListing, false},
    {"Example_ThreadExit", Example_ThreadExit, kListing, false},
    {"Example_PanicAfterLongOutput", Example_PanicAfterLongOutput, kListing, false},
    {"Example_Sleep", Example_Sleep, "", false},
    {"Example_Spin", Example_Spin, "", false},
};

void CheckThrows(runner::CheckHandle*) { throw std::runtime_error("check failed hard"); }

// Spins until the time limit ends the run.
void CheckSpins(runner::CheckHandle*) {
  spinForHalfAMinute();
  SHARDING_KEEP_FRAME();
}

const runner::PlainCheck kChecks[] = {
    {"CheckThrows", CheckThrows},
    {"CheckSpins", CheckSpins},
};

void BenchmarkThrows(runner::BenchHandle*) { throw std::length_error("bench body threw"); }

const runner::BenchmarkRecord kBenchmarks[] = {
    {"BenchmarkThrows", BenchmarkThrows},
};

}  // namespace

int main(int argc, char** argv) {
  const runner::Tables tables{kChecks, kBenchmarks, kExamples};
  runner::runMain(argc, argv, tables);
}
