// The execution trace of whole runs through -test.trace: the file parses as
// a trace whatever way the run ends, and shows the runner's threads, the
// phases, the examples, the benchmark's runs and how the process ended.

#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runner/e2e/e2e_paths.h"
#include "runner/e2e/process_runner.h"
#include "runner/trace/trace_file_checks.h"

namespace runner::e2e {
namespace {

using nlohmann::json;

constexpr const char* kExampleFixturePath = EXAMPLE_FIXTURE_PATH;
constexpr const char* kProfileFixturePath = PROFILE_FIXTURE_PATH;

struct Instant {
  std::string name;
  std::string key;
  json value;
};

struct TraceCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  int status;
  // Whether the trace was stopped, which writes its closing `]`.
  bool complete;
  std::set<std::string> threads;
  std::set<std::string> spans;
  std::vector<Instant> instants;
  // The spans still running when the trace ended, as "thread: span".
  std::set<std::string> unfinished;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The spans marked unfinished, as "thread: span".
std::set<std::string> unfinishedSpans(const json& events) {
  const std::map<int, std::string> names = trace::traceThreadNames(events);
  std::set<std::string> found;
  for (const json& event : events) {
    if (event["ph"] != "X" || !trace::isUnfinished(event)) continue;
    const int tid = event["tid"];
    found.insert((names.count(tid) ? names.at(tid) : std::to_string(tid)) + ": " +
                 event["name"].get<std::string>());
  }
  return found;
}

json readTrace(const std::string& path, bool complete) {
  const std::string text = readFile(path);
  ::unlink(path.c_str());
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.ends_with("]\n"), complete) << text;
  json events;
  std::string error;
  EXPECT_TRUE(trace::parseTrace(text, &events, &error)) << error << "\n" << text;
  for (const std::string& problem : trace::traceProblems(events)) ADD_FAILURE() << problem;
  return events;
}

std::string tracePath(const std::string& label) {
  return ::testing::TempDir() + "trace_e2e_" + std::to_string(::getpid()) + "_" + label + ".json";
}

TEST(TraceRunTest, Table) {
  const std::string cpuProfile = tracePath("cpu") + ".prof";
  const std::vector<TraceCase> cases = {
      {"passing run with examples, the benchmark and the CPU profile",
       kRunnerPath,
       {"-test.v", "-test.bench=.", "-test.benchtime=100x", "-test.cpuprofile=" + cpuProfile},
       0,
       true,
       {"main", "output-reader", "benchmark", "cpu-profiler"},
       {"plain-check phase", "example phase", "Example_Shard_r133", "output-reader",
        "benchmark phase", "Benchmark", "wrap-up", "write cpu profile"},
       {{"exit", "status", 0}},
       {}},
      {"panic in an example",
       kExampleFixturePath,
       {"-test.run=^Example_Panic$"},
       2,
       true,
       {"main", "output-reader"},
       {"example phase", "Example_Panic", "wrap-up"},
       {{"panic", "value", "boom"}, {"exit", "panic", "boom"}},
       {}},
      {"exception out of an example",
       kExampleFixturePath,
       {"-test.run=^Example_Exception$"},
       2,
       true,
       {"main", "output-reader"},
       {"example phase", "Example_Exception", "wrap-up"},
       {{"panic", "value", "std::runtime_error: not a panic"}},
       {}},
      // The thread's end unwinds no scope: the example is cut short.
      {"an example exits its thread",
       kExampleFixturePath,
       {"-test.run=^Example_ThreadExit$"},
       2,
       true,
       {"main"},
       {"Example_ThreadExit", "wrap-up"},
       {{"exit", "status", 2}},
       {"main: example phase", "main: Example_ThreadExit"}},
      {"panic on the benchmark's task",
       kExampleFixturePath,
       {"-test.run=^$", "-test.bench=BenchmarkPanics"},
       2,
       true,
       {"main", "benchmark"},
       {"benchmark phase", "BenchmarkPanics"},
       {{"panic", "value", "bench boom"}, {"exit", "panic", "bench boom"}},
       {"main: benchmark phase", "main: BenchmarkPanics", "benchmark: benchmark",
        "benchmark: BenchmarkPanics N=1"}},
      {"time limit while sleeping",
       kExampleFixturePath,
       {"-test.run=^Example_Sleep$", "-test.timeout=300ms"},
       2,
       true,
       {"main", "output-reader", "alarm"},
       {"Example_Sleep", "alarm", "alarm fired", "wrap-up"},
       {{"exit", "cause", "test timed out after 300ms"}},
       // The alarm's wrap-up has a thread of its own, which stops the trace.
       {"main: example phase", "main: Example_Sleep", "output-reader: output-reader",
        "alarm: alarm", "alarm: alarm fired", "alarm-wrap-up: alarm-wrap-up"}},
      {"time limit while spinning",
       kExampleFixturePath,
       {"-test.run=^Example_Spin$", "-test.timeout=300ms"},
       2,
       true,
       {"main", "output-reader", "alarm"},
       {"Example_Spin", "alarm fired", "wrap-up"},
       {{"exit", "cause", "test timed out after 300ms"}},
       {"main: example phase", "main: Example_Spin", "output-reader: output-reader", "alarm: alarm",
        "alarm: alarm fired", "alarm-wrap-up: alarm-wrap-up"}},
      {"fatal signal",
       kExampleFixturePath,
       {"-test.run=^Example_Segfault$"},
       2,
       true,
       {"main", "crash-reporter"},
       {"Example_Segfault"},
       {{"exit", "signal", "SIGSEGV"}},
       {"main: example phase", "main: Example_Segfault", "output-reader: output-reader"}},
      // The exits below skip the wrap-up; the trace holds what was recorded
      // up to the exit. The runner's own stops leave it without its `]`, as
      // the run's rules leave that trace incomplete; an exit from the code
      // under test closes it.
      {"invalid benchmark pattern",
       kExampleFixturePath,
       {"-test.run=^Example_Pass$", "-test.bench=("},
       1,
       false,
       {"main", "output-reader"},
       {"example phase", "Example_Pass", "benchmark phase"},
       {{"exit", "status", 1}},
       {}},
      {"the set-up refuses -test.coverprofile",
       kExampleFixturePath,
       {"-test.run=^Example_Pass$", "-test.coverprofile=cover.out"},
       2,
       false,
       {"main"},
       {},
       {{"exit", "status", 2}},
       {}},
      {"std::exit(3) in an example",
       kProfileFixturePath,
       {"-test.run=^Example_StdExitNonZero$"},
       3,
       true,
       {"main"},
       {"example phase", "Example_StdExitNonZero"},
       {{"exit", "status", 3}},
       {"main: example phase", "main: Example_StdExitNonZero"}},
      // The exit guard's panic passes through the wrap-up.
      {"std::exit(0) under the exit guard",
       kProfileFixturePath,
       {"-test.run=^Example_StdExit$", "-test.paniconexit0"},
       2,
       true,
       {"main"},
       {"Example_StdExit", "wrap-up"},
       {{"exit", "panic", "unexpected call to exit with status 0 during the run"}},
       {"main: example phase", "main: Example_StdExit"}},
      {"the runner's exit through the exit guard",
       kProfileFixturePath,
       {"-test.run=^Example_RunnerExit$", "-test.paniconexit0"},
       2,
       true,
       {"main"},
       {"Example_RunnerExit", "wrap-up"},
       {{"exit", "panic", "unexpected call to exit with status 0 during the run"}},
       {}},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tracePath(std::to_string(&c - cases.data()));
    std::vector<std::string> args = c.args;
    args.push_back("-test.trace=" + path);
    const ProcessResult r = runProcess(c.program, args);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    const json events = readTrace(path, c.complete);

    std::set<std::string> threads;
    for (const auto& [tid, name] : trace::traceThreadNames(events)) threads.insert(name);
    for (const std::string& thread : c.threads) EXPECT_EQ(threads.count(thread), 1u) << thread;
    for (const std::string& span : c.spans) {
      EXPECT_FALSE(trace::traceEvents(events, "X", span).empty()) << span;
    }
    for (const Instant& instant : c.instants) {
      bool found = false;
      for (const json& event : trace::traceEvents(events, "I", instant.name)) {
        found = found || event["args"].value(instant.key, json()) == instant.value;
      }
      EXPECT_TRUE(found) << instant.name << " " << instant.key << "=" << instant.value;
    }
    // Only the output reader may or may not have started by a fault.
    std::set<std::string> unfinished = unfinishedSpans(events);
    if (!c.unfinished.count("output-reader: output-reader")) {
      unfinished.erase("output-reader: output-reader");
    }
    EXPECT_EQ(unfinished, c.unfinished);
    EXPECT_EQ(trace::traceEvents(events, "I", "exit").size(), 1u);
  }
  ::unlink(cpuProfile.c_str());
}

// A fault is stamped when it happened, not when its report was done, and
// the span it cut short ends there too.
TEST(TraceRunTest, AFaultIsStampedWhenItHappened) {
  const std::string path = tracePath("fault");
  const ProcessResult r =
      runProcess(kExampleFixturePath, {"-test.run=^Example_Segfault$", "-test.trace=" + path});
  ASSERT_EQ(r.exitStatus, 2) << r.err;
  const json events = readTrace(path, true);
  const std::vector<json> exits = trace::traceEvents(events, "I", "exit");
  const std::vector<json> example = trace::traceEvents(events, "X", "Example_Segfault");
  ASSERT_EQ(exits.size(), 1u);
  ASSERT_EQ(example.size(), 1u);
  const double fault = exits[0]["ts"].get<double>();
  EXPECT_GE(fault, example[0]["ts"].get<double>());
  EXPECT_NEAR(example[0]["ts"].get<double>() + example[0]["dur"].get<double>(), fault, 0.002);
  // The report symbolises every thread's stack, which takes far longer than
  // the example took to fault; the fault's mark comes before the report's
  // own thread records anything else.
  const int reporter = exits[0]["tid"];
  for (const json& event : events) {
    if (event["tid"] == reporter && event["ph"] != "M") {
      EXPECT_EQ(event, exits[0]);
    }
  }
}

// SIGQUIT comes to a thread stopped in the middle of a trace record: the
// report is whole, without the watchdog's line, and the trace ends with the
// signal's exit mark and everything published before it, the stopped
// thread's earlier events included.
TEST(TraceRunTest, ASignalInsideARecordStillEndsTheTrace) {
  const std::string path = tracePath("quit");
  const ProcessResult r = runProcess(
      kExampleFixturePath, {"-test.run=^Example_QuitInsideATraceRecord$", "-test.trace=" + path});
  EXPECT_EQ(r.exitStatus, 2) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("SIGQUIT: quit\n")) << r.err;
  EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("did not finish in time"))) << r.err;
  const json events = readTrace(path, true);
  const std::vector<json> exits = trace::traceEvents(events, "I", "exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["args"]["signal"], "SIGQUIT");
  EXPECT_EQ(trace::traceEvents(events, "I", "before the park").size(), 1u);
  EXPECT_TRUE(trace::traceEvents(events, "I", "parked").empty());
  EXPECT_EQ(unfinishedSpans(events).count("main: Example_QuitInsideATraceRecord"), 1u);
}

// A passing run closes every span it opens. Each benchmark run is a span
// on a task thread of its own, named for what the report line shows and N,
// with N, P, the repetition and its ns/op; the runs' tracks sort in the
// order they ran.
TEST(TraceRunTest, BenchmarkRunsCanBeToldApart) {
  const std::string path = tracePath("runs");
  const ProcessResult r =
      runProcess(kRunnerPath, {"-test.run=^$", "-test.bench=.", "-test.benchtime=10x",
                               "-test.count=2", "-test.cpu=1,2", "-test.trace=" + path});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const json events = readTrace(path, true);
  EXPECT_THAT(unfinishedSpans(events), ::testing::IsEmpty());

  const std::map<int, std::string> names = trace::traceThreadNames(events);
  std::map<int, std::int64_t> sortIndex;
  for (const json& event : trace::traceEvents(events, "M", "thread_sort_index")) {
    sortIndex[event["tid"]] = event["args"]["sort_index"];
  }
  struct Run {
    std::string name;
    std::int64_t n, p, repetition, sortIndex;
    double nsPerOp;
  };
  std::vector<Run> runs;
  for (const json& event : events) {
    if (event["ph"] != "X" || names.at(event["tid"]) != "benchmark" ||
        event["name"] == "benchmark") {
      continue;
    }
    const json& args = event["args"];
    runs.push_back({event["name"], args["N"], args["P"], args["repetition"],
                    sortIndex.count(event["tid"]) ? sortIndex.at(event["tid"]) : -1,
                    args["ns/op"].get<double>()});
  }
  std::vector<std::string> labels;
  for (const Run& run : runs) {
    labels.push_back(run.name + " P=" + std::to_string(run.p) +
                     " repetition=" + std::to_string(run.repetition));
    EXPECT_EQ(run.name, (run.p == 2 ? "Benchmark-2 N=" : "Benchmark N=") + std::to_string(run.n));
    EXPECT_GT(run.nsPerOp, 0);
  }
  // The trial run with N=1 before every measurement; the first is shared
  // by the first measurement, before any processor count is set.
  EXPECT_THAT(labels, ::testing::ElementsAre(
                          "Benchmark N=1 P=0 repetition=0", "Benchmark N=10 P=1 repetition=1",
                          "Benchmark N=1 P=1 repetition=2", "Benchmark N=10 P=1 repetition=2",
                          "Benchmark-2 N=1 P=2 repetition=1", "Benchmark-2 N=10 P=2 repetition=1",
                          "Benchmark-2 N=1 P=2 repetition=2", "Benchmark-2 N=10 P=2 repetition=2"));
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_GT(runs[i].sortIndex, runs[i - 1].sortIndex);
  }
  ASSERT_FALSE(runs.empty());
  EXPECT_GT(runs[0].sortIndex, 0);
}

}  // namespace
}  // namespace runner::e2e
