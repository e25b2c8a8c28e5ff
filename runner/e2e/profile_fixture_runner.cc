// A small runner whose examples end the process early, open files and run
// too long, so the end-to-end tests can see the exit guard, the action log
// and the wrap-up at work. Pick one with -test.run='^Name$'.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/main/run.h"
#include "runner/main/tables.h"
#include "runner/platform/file_open.h"
#include "runner/profile/exit_guard.h"
#include "runner/recorders/testing/thread_block_watch.h"

namespace {

constexpr std::string_view kListing = "ab => 00/ab\n";
void printListing() { std::fputs("ab => 00/ab\n", stdout); }

void Example_Pass() { printListing(); }

// Through the runner's own exit operation, which can refuse.
void Example_RunnerExit() {
  printListing();
  runner::profile::exitRun(0);
}

// Straight to the C library: nothing can unwind out of this.
void Example_StdExit() {
  printListing();
  std::exit(0);
}

void Example_StdExitNonZero() {
  printListing();
  std::exit(3);
}

// Opens files by name through the runner, as any part of it does: a
// relative name, one that is missing, and two that the log can't hold.
void Example_OpensFiles() {
  std::string error;
  for (const char* name : {"input.txt", "missing/input.txt"}) {
    const int fd = runner::platform::openFile(name, runner::platform::OpenMode::kRead, &error);
    if (fd >= 0) runner::platform::closeFile(fd);
  }
  runner::platform::openFile("", runner::platform::OpenMode::kRead, &error);
  runner::platform::openFile("two\nlines", runner::platform::OpenMode::kRead, &error);
  printListing();
}

// Sleeps until the time limit cuts it short (see the other fixture's
// Example_Sleep: the stack dump's signal ends a sleep early).
void Example_Sleep() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) ::sleep(60);
  printListing();
}

// Allocates kAllocated objects of kObjectSize bytes in a function of its
// own and keeps kKept of them, for the allocation profile.
constexpr std::size_t kObjectSize = 72;
constexpr int kAllocated = 25;
constexpr int kKept = 10;
std::vector<char*>* keptObjects = new std::vector<char*>;

__attribute__((noinline)) void allocateKnownObjects(std::vector<char*>* objects) {
  for (int i = 0; i < kAllocated; ++i) {
    char* object = new char[kObjectSize];
    asm volatile("" : : "g"(object) : "memory");
    objects->push_back(object);
  }
}

void Example_AllocateKnown() {
  std::vector<char*> objects;
  objects.reserve(kAllocated);
  keptObjects->reserve(kKept);
  allocateKnownObjects(&objects);
  for (int i = 0; i < kAllocated; ++i) {
    if (i < kKept) {
      keptObjects->push_back(objects[i]);
    } else {
      delete[] objects[i];
    }
  }
  printListing();
}

__attribute__((noinline)) void contendForTheMutex(std::mutex* mutex,
                                                  runner::platform::BlockWatch* watch) {
  watch->announce();
  mutex->lock();
  mutex->unlock();
}

// Two threads and one std::mutex: one holds it until the other, in
// contendForTheMutex, is blocked on it. For the blocking and contention
// profiles.
void Example_Contend() {
  runner::platform::contendOnce(contendForTheMutex);
  printListing();
}

// Many threads that contend for one std::mutex and then each throw and
// catch once: the throw-site recorder walks the stack while other threads
// walk theirs, so the unwinder's own lock is contended inside a walk. For
// the wait profiles, which must not count that lock's waits, let alone
// walk the stack again inside it.
constexpr int kContendingThreads = 200;
constexpr int kLocksPerThread = 20;

__attribute__((noinline)) void lockThenThrow(std::mutex* mutex) {
  for (int i = 0; i < kLocksPerThread; ++i) {
    const std::lock_guard<std::mutex> hold(*mutex);
    asm volatile("" : : : "memory");
  }
  try {
    throw std::runtime_error("caught at once");
  } catch (const std::runtime_error&) {
  }
}

void Example_ContendAndThrow() {
  std::mutex mutex;
  std::vector<std::thread> threads;
  threads.reserve(kContendingThreads);
  for (int i = 0; i < kContendingThreads; ++i) threads.emplace_back(lockThenThrow, &mutex);
  for (std::thread& thread : threads) thread.join();
  printListing();
}

const runner::ExampleRecord kExamples[] = {
    {"Example_Pass", Example_Pass, kListing, false},
    {"Example_RunnerExit", Example_RunnerExit, kListing, false},
    {"Example_StdExit", Example_StdExit, kListing, false},
    {"Example_StdExitNonZero", Example_StdExitNonZero, kListing, false},
    {"Example_OpensFiles", Example_OpensFiles, kListing, false},
    {"Example_Sleep", Example_Sleep, kListing, false},
    {"Example_AllocateKnown", Example_AllocateKnown, kListing, false},
    {"Example_Contend", Example_Contend, kListing, false},
    {"Example_ContendAndThrow", Example_ContendAndThrow, kListing, false},
};

}  // namespace

int main(int argc, char** argv) {
  const runner::Tables tables{{}, {}, kExamples};
  runner::runMain(argc, argv, tables);
}
