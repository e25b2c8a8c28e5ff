#include "runner/run.h"

#include <mutex>
#include <string>
#include <vector>

#include "runner/alarm.h"
#include "runner/bench.h"
#include "runner/crash_report.h"
#include "runner/duration.h"
#include "runner/element_matcher.h"
#include "runner/examples.h"
#include "runner/flags.h"
#include "runner/list_mode.h"
#include "runner/match.h"
#include "runner/options.h"
#include "runner/output.h"
#include "runner/processor_list.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/processors.h"
#include "runner/platform/stack_dump.h"

namespace runner {
namespace {

std::string& storedImportPath() {
  static std::string path;
  return path;
}

// The wrap-up's file steps run once per process, whether the main run, the
// alarm or a panic on its way out gets there first; a second caller waits
// until the first has finished them.
std::once_flag wrapUpLatch;

void wrapUp() {
  std::call_once(wrapUpLatch, [] {
    // No profiles or logs are written yet: the file steps are empty.
  });
}

struct PlainPhaseResult {
  bool ran = false;
  bool ok = true;
  int exitStatus = -1;
};

PlainPhaseResult runPlainCheckPhase(std::span<const PlainCheck> tests, const RunOptions& options,
                                    std::span<const int> processors, MatchService& matchService) {
  PlainPhaseResult result;
  for (int count : processors) {
    platform::setProcessorLimit(count);
    for (std::uint64_t i = 0; i < options.count; ++i) {
      if (options.failfast && !result.ok) break;
      ElementMatcher matcher;
      std::string message;
      if (!ElementMatcher::build(options.run, "-test.run", matchService, &matcher, &message)) {
        writeErr(message);
        result.exitStatus = 1;
        return result;
      }
      bool ranThisTime = false;
      for (const PlainCheck& check : tests) {
        if (!matcher.check(check.name).accepted) continue;
        ranThisTime = true;
        CheckHandle handle(check.name);
        check.fn(&handle);
        if (handle.failed()) result.ok = false;
      }
      result.ran = result.ran || ranThisTime;
      // The selection does not depend on the repetition or the processor
      // count, so once a repetition ran nothing, no later one would: stop,
      // rather than spin through a huge -test.count doing nothing.
      if (!ranThisTime) return result;
    }
  }
  return result;
}

int runOnce(int argc, char** argv, const Tables& tables) {
  const std::string_view program = argc > 0 ? argv[0] : "";
  RunOptions options = defaultOptions();
  const ParseResult parsed =
      parseCommandLine(std::span<char* const>(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0),
                       &options);
  if (parsed.outcome == ParseOutcome::kHelp) {
    writeErr(usageListing(program));
    return 0;
  }
  if (parsed.outcome == ParseOutcome::kError) {
    writeErr(parsed.message + "\n" + usageListing(program));
    return 2;
  }
  if (options.parallel < 1) {
    writeErr("testing: -parallel can only be given a positive integer\n" + usageListing(program));
    return 2;
  }

  MatchService& matchService = processMatchService();
  if (!options.list.empty()) return runListMode(options.list, tables, matchService);

  std::vector<int> processors;
  std::string message;
  if (!buildProcessorList(options.cpu, platform::processorLimit(), &processors, &message)) {
    writeErr(message);
    return 1;
  }

  Alarm alarm;
  if (options.timeout.count() > 0) {
    alarm.arm(options.timeout, "test timed out after " + formatCompactDuration(options.timeout),
              wrapUp);
  }

  const PlainPhaseResult plain =
      runPlainCheckPhase(tables.tests, options, processors, matchService);
  if (plain.exitStatus >= 0) return plain.exitStatus;

  const ExamplePhaseResult examples =
      runExamplePhase(tables.examples, options.run, options.v, matchService);
  if (examples.exitStatus >= 0) return examples.exitStatus;

  alarm.disarm();

  if (!plain.ran && !examples.ran && options.bench.empty()) {
    writeErr("testing: warning: no tests to run\n");
  }

  bool benchOk = true;
  if (plain.ok && examples.ok) {
    const BenchPhaseResult bench = runBenchmarkPhase(options, processors, importPath(),
                                                     tables.benchmarks, matchService);
    if (bench.exitStatus >= 0) return bench.exitStatus;
    benchOk = bench.ok;
  }

  int status = 0;
  if (plain.ok && examples.ok && benchOk) {
    writeOut("PASS\n");
  } else {
    writeOut("FAIL\n");
    status = 1;
  }
  wrapUp();
  return status;
}

}  // namespace

void setImportPath(std::string_view path) { storedImportPath() = path; }

std::string_view importPath() { return storedImportPath(); }

int runMain(int argc, char** argv, const Tables& tables) {
  // A closed standard stream would otherwise be handed out again by the
  // next open or pipe, and the runner's lines would land in it.
  platform::ensureStandardDescriptors();
  platform::installCrashHandlers();
  installTerminateHandler();
  setPanicWrapUp(wrapUp);
  try {
    return runOnce(argc, argv, tables);
  } catch (const Panic& p) {
    endWithPanic(p);
  }
}

}  // namespace runner
