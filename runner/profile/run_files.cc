#include "runner/profile/run_files.h"

#include <new>

#include "runner/debugging/recorder_scope.h"
#include "runner/platform/file_open.h"
#include "runner/profile/action_log.h"
#include "runner/profile/alloc_profile.h"
#include "runner/profile/cpu_profiler.h"
#include "runner/profile/exit_guard.h"
#include "runner/profile/output_name.h"
#include "runner/profile/pprof_writer.h"
#include "runner/profile/same_file.h"
#include "runner/profile/wait_profile.h"
#include "runner/text/output.h"
#include "runner/trace/tracer.h"

namespace runner::profile {

namespace {

void printError(std::string_view text) {
  std::string line = "testing: ";
  line += text;
  line += '\n';
  writeErr(line);
}

}  // namespace

// Ends a recording that the set-up started: the file is complete once its
// recorder has stopped. Write errors of a running recording are not
// reported, so neither is the close.
void RunFiles::finishRecording(const std::string& optionValue, void (*stop)(), int* fd) {
  fileInProgress_.store(&optionValue);
  stop();
  if (*fd >= 0) platform::closeFile(*fd);
  *fd = -1;
}

std::string RunFiles::fileInProgress() const {
  const std::string* file = fileInProgress_.load();
  return file != nullptr ? *file : "";
}

int RunFiles::createOutputFile(const std::string& optionValue) const {
  std::string error;
  const int fd = platform::openFile(resolveOutputName(options_.outputdir, optionValue),
                                    platform::OpenMode::kCreate, &error);
  if (fd < 0) printError(error);
  return fd;
}

// Creates the file for a recording that starts now (the CPU profile, the
// trace). False when the rest of the set-up is to be skipped.
bool RunFiles::startRecording(const std::string& optionValue, const char* what,
                              bool (*start)(int fd, std::string* error), int* fdOut) {
  const int fd = createOutputFile(optionValue);
  if (fd < 0) return false;
  std::string error;
  if (!start(fd, &error)) {
    printError(std::string("can't start ") + what + ": " + error);
    platform::closeFile(fd);
    return false;
  }
  *fdOut = fd;
  return true;
}

bool RunFiles::startRecordings() {
  if (!options_.cpuprofile.empty() && !startRecording(options_.cpuprofile, "cpu profile",
                                                      recorders_.startCpuProfile, &cpuProfileFd_)) {
    return false;
  }
  if (!options_.trace.empty() &&
      !startRecording(options_.trace, "tracing", recorders_.startTrace, &traceFd_)) {
    return false;
  }
  // A negative rate or fraction leaves the recorder as it is, and the
  // wrap-up writes no file for it.
  if (!options_.blockprofile.empty() && options_.blockprofilerate >= 0) {
    recorders_.setBlockProfileRate(options_.blockprofilerate);
  }
  if (!options_.mutexprofile.empty() && options_.mutexprofilefraction >= 0) {
    recorders_.setMutexProfileFraction(options_.mutexprofilefraction);
  }
  return true;
}

// The files the run will create, each under the path it is created at.
std::vector<RequestedFile> RunFiles::requestedFiles() const {
  std::vector<RequestedFile> files;
  const auto add = [&](std::string_view option, const std::string& value, bool underOutputDir) {
    if (value.empty()) return;
    files.push_back(
        {option, value, underOutputDir ? resolveOutputName(options_.outputdir, value) : value});
  };
  add("test.cpuprofile", options_.cpuprofile, true);
  add("test.trace", options_.trace, true);
  add("test.testlogfile", options_.testlogfile, false);
  add("test.memprofile", options_.memprofile, true);
  if (options_.blockprofilerate >= 0) add("test.blockprofile", options_.blockprofile, true);
  if (options_.mutexprofilefraction >= 0) add("test.mutexprofile", options_.mutexprofile, true);
  return files;
}

bool RunFiles::setUp(const RunOptions& options) {
  // Starting the recorders is their own work, which they leave out.
  const platform::RecorderScope profilersOwnWork;
  options_ = options;
  // Before any file is created: each would empty what another wrote.
  if (const std::string message = sameFileMessage(requestedFiles()); !message.empty()) {
    printError(message);
    return false;
  }
  if (options_.memprofilerate > 0) recorders_.setAllocSamplingInterval(options_.memprofilerate);
  // Sampling costs the allocation path something, so it runs only for a
  // profile that was asked for.
  if (!options_.memprofile.empty()) recorders_.startAllocProfile();
  if (!startRecordings()) return true;
  if (!options_.coverprofile.empty()) {
    printError(
        "cannot use -test.coverprofile because test binary was not built with coverage enabled");
    return false;
  }
  if (!options_.testlogfile.empty()) {
    std::string error;
    // The name as given: the output directory is for profiles and traces.
    const int fd = platform::openFile(options_.testlogfile, platform::OpenMode::kCreate, &error);
    if (fd < 0) {
      printError(error);
      return false;
    }
    actionLogFd_ = fd;
    processActionLog().start(fd, options_.testlogfile);
  }
  if (options_.paniconexit0) armExitGuard();
  return true;
}

bool RunFiles::finishActionLog() {
  // Not started when the set-up stopped at the CPU profile or the trace:
  // nothing was recorded, so nothing is reported missing.
  if (actionLogFd_ < 0) return true;
  fileInProgress_.store(&options_.testlogfile);
  std::string error;
  bool ok = processActionLog().stop(&error);
  const int closeError = platform::closeFile(actionLogFd_);
  actionLogFd_ = -1;
  if (ok && closeError != 0) {
    error = platform::fileErrorText("close", options_.testlogfile, closeError);
    ok = false;
  }
  if (!ok) printError("can't write " + options_.testlogfile + ": " + error);
  return ok;
}

bool RunFiles::writeProfileFile(const std::string& optionValue, std::string_view profileName) {
  fileInProgress_.store(&optionValue);
  const int fd = createOutputFile(optionValue);
  if (fd < 0) return false;
  std::string error;
  bool written = false;
  try {
    written = recorders_.writeNamedProfile(profileName, fd, &error);
  } catch (const std::bad_alloc&) {
    // Out of memory while the profile's records were gathered: a write
    // error like the writer's own.
    error = kNoMemoryError;
  }
  // The profile is in the file or reported; a failed close adds nothing.
  platform::closeFile(fd);
  if (!written) printError("can't write " + optionValue + ": " + error);
  return written;
}

bool RunFiles::runFileSteps() {
  {
    // The part of the wrap-up that the trace can show: its span ends before
    // the trace stops, which would mark it unfinished.
    trace::TraceSpan span("wrap-up");
    // The profile shows the run: the wrap-up's own work from here on is
    // not the code under test's.
    if (!options_.cpuprofile.empty()) recorders_.endCpuSampling();
    // The log first, so that the profiles' own files never show in it.
    if (!options_.testlogfile.empty() && !finishActionLog()) return false;
    if (!options_.cpuprofile.empty()) {
      finishRecording(options_.cpuprofile, recorders_.stopCpuProfile, &cpuProfileFd_);
    }
  }
  if (!options_.trace.empty()) finishRecording(options_.trace, recorders_.stopTrace, &traceFd_);
  // A full memory collection would come first here, but there is nothing
  // to collect: freed memory is freed at once, so the in-use figures are
  // already current.
  if (!options_.memprofile.empty() && !writeProfileFile(options_.memprofile, "allocs")) {
    return false;
  }
  if (!options_.blockprofile.empty() && options_.blockprofilerate >= 0 &&
      !writeProfileFile(options_.blockprofile, "block")) {
    return false;
  }
  if (!options_.mutexprofile.empty() && options_.mutexprofilefraction >= 0 &&
      !writeProfileFile(options_.mutexprofile, "mutex")) {
    return false;
  }
  return true;
}

bool RunFiles::wrapUp() {
  bool ok = true;
  // The main run, the alarm and a panic may all get here; one does the file
  // steps and any other waits for them, so no file is half written when
  // the process ends.
  std::call_once(fileStepsLatch_, [this, &ok] {
    // The profilers' own work: waiting for the trace writer and the CPU
    // profile's collector to finish, and the copies that the profiles are
    // written from (at -test.memprofilerate=1 those copies were nearly all
    // the space the allocation profile showed in use).
    const platform::RecorderScope profilersOwnWork;
    ok = runFileSteps();
    fileInProgress_.store(nullptr);
  });
  if (options_.paniconexit0) disarmExitGuard();
  return ok;
}

bool writeNamedProfile(std::string_view name, int fd, std::string* error) {
  if (name == "allocs") return writeAllocProfile(fd, error);
  if (name == "block") return writeBlockProfile(fd, error);
  if (name == "mutex") return writeMutexProfile(fd, error);
  *error = "unknown profile \"" + std::string(name) + "\"";
  return false;
}

const Recorders& processRecorders() {
  static const Recorders recorders = {
      .startCpuProfile = startCpuProfile,
      .stopCpuProfile = stopCpuProfile,
      .endCpuSampling = endCpuSampling,
      .startTrace = trace::startTrace,
      .stopTrace = trace::stopTrace,
      .setAllocSamplingInterval = setAllocSamplingInterval,
      .startAllocProfile = startAllocProfile,
      .setBlockProfileRate = setBlockProfileRate,
      .setMutexProfileFraction = setMutexProfileFraction,
      .writeNamedProfile = writeNamedProfile,
  };
  return recorders;
}

namespace {

RunFiles& processRunFiles() {
  // Never destroyed: the alarm or an exit may wrap up while statics go.
  static RunFiles* const files = new RunFiles(processRecorders());
  return *files;
}

}  // namespace

bool setUp(const RunOptions& options) { return processRunFiles().setUp(options); }

bool wrapUp() { return processRunFiles().wrapUp(); }

std::string fileInProgress() { return processRunFiles().fileInProgress(); }

bool writesFiles(const RunOptions& options) {
  return !options.cpuprofile.empty() || !options.trace.empty() || !options.testlogfile.empty() ||
         !options.memprofile.empty() || !options.blockprofile.empty() ||
         !options.mutexprofile.empty();
}

}  // namespace runner::profile
