#include "runner/main/run.h"

#include <cstdint>
#include <string>
#include <vector>

#include "runner/bench_phase/bench_phase.h"
#include "runner/cli/command_line.h"
#include "runner/cli/cpu_list.h"
#include "runner/cli/run_options.h"
#include "runner/cli/usage.h"
#include "runner/crash/panic_exit.h"
#include "runner/crash/time_limit_alarm.h"
#include "runner/debugging/crash_handlers.h"
#include "runner/examples/example_phase.h"
#include "runner/main/plain_check.h"
#include "runner/match/list_mode.h"
#include "runner/match/match_service.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/processor_limit.h"
#include "runner/profile/cpu_profiler.h"
#include "runner/profile/exit_guard.h"
#include "runner/profile/run_files.h"
#include "runner/text/duration_format.h"
#include "runner/text/output.h"
#include "runner/trace/platform_threads.h"
#include "runner/trace/tracer.h"

namespace runner {
namespace {

std::string& storedImportPath() {
  static std::string path;
  return path;
}

// The alarm and a panic end the process as a crash with status 2 whatever
// the wrap-up gives; its message is printed by then.
void wrapUpBeforeCrash() { profile::wrapUp(); }

// The runner's own stops that skip the wrap-up (status 2 when the set-up
// refuses the run, status 1 for a bad pattern or a failed capture) leave
// the trace incomplete, as the run's rules say: what was recorded goes to
// the file with the exit, but no closing `]`.
int stopEarly(int status) {
  trace::stopTraceForExit(status, trace::TraceFileEnd::kLeftOpen);
  return status;
}

int runOnce(int argc, char** argv, const Tables& tables) {
  const std::string_view program = argc > 0 ? argv[0] : "";
  RunOptions options = defaultOptions();
  const ParseResult parsed = parseCommandLine(
      std::span<char* const>(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0), &options);
  if (parsed.outcome == ParseOutcome::kHelp) {
    writeErr(usageListing(program));
    return 0;
  }
  if (parsed.outcome == ParseOutcome::kError) {
    writeErr(parsed.message + "\n" + usageListing(program));
    return 2;
  }
  if (std::string problem; !checkOptionValues(options, &problem)) {
    writeErr(problem + "\n" + usageListing(program));
    return 2;
  }

  MatchService& matchService = processMatchService();
  if (!options.list.empty())
    return runListMode(options.list, registeredNames(tables), matchService);

  std::vector<std::int64_t> processors;
  std::string message;
  if (!buildProcessorList(options.cpu, platform::processorLimit(), &processors, &message)) {
    writeErr(message);
    return 1;
  }

  if (!profile::setUp(options)) return stopEarly(2);

  Alarm alarm;
  if (options.timeout.count() > 0) {
    std::string error;
    if (!alarm.arm(options.timeout,
                   "test timed out after " + formatCompactDuration(options.timeout),
                   {.run = wrapUpBeforeCrash,
                    .busyWith = profile::fileInProgress,
                    .mayBlock = profile::writesFiles(options)},
                   &error)) {
      // Going on would run without the time limit that was asked for.
      writeErr("testing: " + error + "\n");
      return 2;
    }
  }

  const PlainPhaseResult plain =
      runPlainCheckPhase(tables.tests, options, processors, matchService);
  if (plain.exitStatus >= 0) return stopEarly(plain.exitStatus);

  const ExamplePhaseResult examples =
      runExamplePhase(tables.examples, options.run, options.v, matchService);
  if (examples.exitStatus >= 0) return stopEarly(examples.exitStatus);

  alarm.disarm();

  if (!plain.ran && !examples.ran && options.bench.empty()) {
    writeErr("testing: warning: no tests to run\n");
  }

  bool benchOk = true;
  if (plain.ok && examples.ok) {
    const BenchPhaseResult bench =
        runBenchmarkPhase(options, processors, importPath(), tables.benchmarks, matchService);
    if (bench.exitStatus >= 0) return stopEarly(bench.exitStatus);
    benchOk = bench.ok;
  }

  int status = 0;
  if (plain.ok && examples.ok && benchOk) {
    writeOut("PASS\n");
  } else {
    writeOut("FAIL\n");
    status = 1;
  }
  trace::traceInstant("exit", {{"status", status}});
  if (!profile::wrapUp()) return 2;
  return status;
}

}  // namespace

void setImportPath(std::string_view path) { storedImportPath() = path; }

std::string_view importPath() { return storedImportPath(); }

void runMain(int argc, char** argv, const Tables& tables) {
  // A closed standard stream would otherwise be handed out again by the
  // next open or pipe, and the runner's lines would land in it.
  platform::ensureStandardDescriptors();
  trace::setTraceThreadName("main");
  trace::tracePlatformThreads();
  // The terminate handler first: starting the crash reporter is the first
  // thing that could end in std::terminate.
  installTerminateHandler();
  setPanicWrapUp(wrapUpBeforeCrash);
  if (std::string error; !platform::installCrashHandlers(&error)) {
    // The run goes on: a crash is still reported, less readably.
    writeErr("testing: " + error + "\n");
  }
  try {
    const int status = runOnce(argc, argv, tables);
    // Either the wrap-up wrote the CPU profile, or the run ended early
    // (status 1 for a bad pattern, 2 from the set-up), which leaves it
    // unfinished.
    profile::leaveCpuProfileUnfinished();
    profile::exitRun(status);
  } catch (const Panic& p) {
    endWithPanic(p);
  }
}

}  // namespace runner
