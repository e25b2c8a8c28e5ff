#ifndef RUNNER_PROFILE_RUN_FILES_H_
#define RUNNER_PROFILE_RUN_FILES_H_

// The set-up before a run and the wrap-up after it: the profiles, the
// execution trace and the action log that the options ask for, the
// sampling settings and the exit guard. Messages go to standard error,
// each starting "testing: ".

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runner/cli/run_options.h"
#include "runner/profile/same_file.h"

namespace runner::profile {

// What the set-up and the wrap-up ask of the recorders, so tests can
// watch the order of the calls with fakes.
struct Recorders {
  bool (*startCpuProfile)(int fd, std::string* error);
  void (*stopCpuProfile)();
  // Called before stopCpuProfile, first thing in the wrap-up.
  void (*endCpuSampling)();
  bool (*startTrace)(int fd, std::string* error);
  void (*stopTrace)();
  void (*setAllocSamplingInterval)(std::int64_t bytes);
  void (*startAllocProfile)();
  void (*setBlockProfileRate)(std::int64_t rate);
  void (*setMutexProfileFraction)(std::int64_t fraction);
  // "allocs", "block" or "mutex"; false with the error text. A
  // std::bad_alloc out of it counts as a failed write.
  bool (*writeNamedProfile)(std::string_view name, int fd, std::string* error);
};

// The runner's own profiler and tracer.
const Recorders& processRecorders();

// The files of one run. The runner has one (see setUp and wrapUp below);
// tests make their own.
class RunFiles {
 public:
  explicit RunFiles(const Recorders& recorders) : recorders_(recorders) {}
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // Once, before the time limit is armed and before anything runs. A CPU
  // profile or trace that can't be created or started is reported and the
  // rest of the set-up is skipped, while the run goes on. Returns false
  // when the process must end with status 2 (two file options name one
  // file, test.coverprofile given, the action log can't be created); the
  // message is printed by then.
  bool setUp(const RunOptions& options);

  // The first call completes the files of the set-up and writes the
  // allocation, blocking and contention profiles; a call made meanwhile on
  // another thread waits until that is done, and later calls skip it.
  // Every call then disarms the exit guard (when test.paniconexit0 armed
  // it). Returns false when a file could not be written (the message is
  // printed, later files are not attempted): the process must end with
  // status 2.
  // REQUIRES: setUp has returned.
  bool wrapUp();

  // The file whose step the wrap-up is in now, as its option names it
  // ("mem.prof"); empty before the file steps and once they are over. For
  // a caller that gave up waiting for the wrap-up. Any thread.
  std::string fileInProgress() const;

 private:
  std::vector<RequestedFile> requestedFiles() const;
  // Creates the output file an option names, in the output folder; on
  // failure prints why and gives -1.
  int createOutputFile(const std::string& optionValue) const;
  void finishRecording(const std::string& optionValue, void (*stop)(), int* fd);
  bool startRecording(const std::string& optionValue, const char* what,
                      bool (*start)(int fd, std::string* error), int* fdOut);
  bool startRecordings();
  bool finishActionLog();
  bool writeProfileFile(const std::string& optionValue, std::string_view profileName);
  bool runFileSteps();

  const Recorders& recorders_;
  RunOptions options_;
  int cpuProfileFd_ = -1;
  int traceFd_ = -1;
  int actionLogFd_ = -1;
  std::once_flag fileStepsLatch_;
  // One of options_'s file names, or null.
  std::atomic<const std::string*> fileInProgress_{nullptr};
};

// The runner's run files with processRecorders(). The main run calls
// setUp; the main run, the time-limit alarm and the panic path call
// wrapUp; the alarm asks fileInProgress when its wrap-up is late.
bool setUp(const RunOptions& options);
bool wrapUp();
std::string fileInProgress();

// Whether `options` ask for any file of the set-up or the wrap-up.
bool writesFiles(const RunOptions& options);

// Writes the named profile of the runner's own recorders to `fd`.
bool writeNamedProfile(std::string_view name, int fd, std::string* error);

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_RUN_FILES_H_
