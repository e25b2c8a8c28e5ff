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
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The spans still open at the end of the trace, by thread name.
std::map<std::string, std::vector<std::string>> openSpans(const json& events) {
  const std::map<int, std::string> names = trace::traceThreadNames(events);
  std::map<int, std::vector<std::string>> open;
  for (const json& event : events) {
    if (event["ph"] == "B") open[event["tid"]].push_back(event["name"]);
    if (event["ph"] == "E") open[event["tid"]].pop_back();
  }
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [tid, spans] : open) {
    if (!spans.empty()) byName[names.count(tid) ? names.at(tid) : std::to_string(tid)] = spans;
  }
  return byName;
}

TEST(TraceRunTest, Table) {
  const std::vector<TraceCase> cases = {
      {"passing run with examples and the benchmark",
       kRunnerPath,
       {"-test.v", "-test.bench=.", "-test.benchtime=100x"},
       0,
       true,
       {"main", "output-reader", "benchmark"},
       {"plain-check phase", "example phase", "Example_Shard_r133", "output-reader",
        "benchmark phase", "Benchmark", "wrap-up"},
       {{"exit", "status", 0}}},
      {"panic in an example",
       kExampleFixturePath,
       {"-test.run=^Example_Panic$"},
       2,
       true,
       {"main", "output-reader"},
       {"example phase", "Example_Panic", "wrap-up"},
       {{"panic", "value", "boom"}, {"exit", "panic", "boom"}}},
      {"panic on the benchmark's task",
       kExampleFixturePath,
       {"-test.run=^$", "-test.bench=BenchmarkPanics"},
       2,
       true,
       {"main", "benchmark"},
       {"benchmark phase", "BenchmarkPanics"},
       {{"panic", "value", "bench boom"}, {"exit", "panic", "bench boom"}}},
      {"time limit",
       kExampleFixturePath,
       {"-test.run=^Example_Sleep$", "-test.timeout=300ms"},
       2,
       true,
       {"main", "output-reader", "alarm"},
       {"Example_Sleep", "alarm", "alarm fired", "wrap-up"},
       {{"exit", "cause", "test timed out after 300ms"}}},
      {"fatal signal",
       kExampleFixturePath,
       {"-test.run=^Example_Segfault$"},
       2,
       true,
       {"main", "crash-reporter"},
       {"Example_Segfault"},
       {{"exit", "signal", "SIGSEGV"}}},
      // An early stop skips the wrap-up: the trace lacks its `]`.
      {"invalid benchmark pattern",
       kExampleFixturePath,
       {"-test.run=^Example_Pass$", "-test.bench=("},
       1,
       false,
       {},
       {},
       {}},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ::testing::TempDir() + "trace_e2e_" + std::to_string(::getpid()) +
                             "_" + std::to_string(&c - cases.data()) + ".json";
    std::vector<std::string> args = c.args;
    args.push_back("-test.trace=" + path);
    const ProcessResult r = runProcess(c.program, args);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;

    const std::string text = readFile(path);
    ::unlink(path.c_str());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.ends_with("]\n"), c.complete) << text;
    json events;
    std::string error;
    ASSERT_TRUE(trace::parseTrace(text, &events, &error)) << error << "\n" << text;
    for (const std::string& problem : trace::traceProblems(events)) ADD_FAILURE() << problem;

    std::set<std::string> threads;
    for (const auto& [tid, name] : trace::traceThreadNames(events)) threads.insert(name);
    for (const std::string& thread : c.threads) EXPECT_EQ(threads.count(thread), 1u) << thread;
    for (const std::string& span : c.spans) {
      EXPECT_FALSE(trace::traceEvents(events, "B", span).empty()) << span;
    }
    for (const Instant& instant : c.instants) {
      bool found = false;
      for (const json& event : trace::traceEvents(events, "i", instant.name)) {
        found = found || event["args"].value(instant.key, json()) == instant.value;
      }
      EXPECT_TRUE(found) << instant.name << " " << instant.key << "=" << instant.value;
    }
  }
}

// A passing run closes every span it opens, and the benchmark's runs carry
// their N, on the benchmark's task threads.
TEST(TraceRunTest, PassingRunClosesItsSpansAndRunsCarryN) {
  const std::string path =
      ::testing::TempDir() + "trace_e2e_n_" + std::to_string(::getpid()) + ".json";
  const ProcessResult r =
      runProcess(kRunnerPath, {"-test.bench=.", "-test.benchtime=100x", "-test.trace=" + path});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::string text = readFile(path);
  ::unlink(path.c_str());
  json events;
  std::string error;
  ASSERT_TRUE(trace::parseTrace(text, &events, &error)) << error;
  EXPECT_THAT(openSpans(events), ::testing::IsEmpty());

  const std::map<int, std::string> names = trace::traceThreadNames(events);
  std::vector<std::int64_t> ns;
  for (const json& run : trace::traceEvents(events, "B", "Benchmark")) {
    if (names.at(run["tid"]) != "benchmark") continue;
    ns.push_back(run["args"]["N"]);
  }
  EXPECT_THAT(ns, ::testing::ElementsAre(1, 100));
}

}  // namespace
}  // namespace runner::e2e
