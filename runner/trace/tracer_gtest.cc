#include "runner/trace/tracer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runner/platform/thread_identity.h"
#include "runner/trace/trace_file_checks.h"

namespace runner::trace {
namespace {

using nlohmann::json;

// An anonymous file that a trace goes into.
class TraceFile {
 public:
  TraceFile() : file_(std::tmpfile()) {}
  ~TraceFile() { std::fclose(file_); }
  int fd() const { return ::fileno(file_); }

  std::string text() const { return readWholeFile(fd()); }

  // The events of the trace, checked for the rules every trace keeps.
  json events() const {
    json parsed;
    std::string error;
    EXPECT_TRUE(parseTrace(text(), &parsed, &error)) << error << "\n" << text();
    for (const std::string& problem : traceProblems(parsed)) ADD_FAILURE() << problem;
    return parsed;
  }

 private:
  std::FILE* file_;
};

void startInto(const TraceFile& file) {
  std::string error;
  ASSERT_TRUE(startTrace(file.fd(), &error)) << error;
}

int countPhase(const json& events, const std::string& phase) {
  int count = 0;
  for (const json& event : events) count += event["ph"] == phase;
  return count;
}

TEST(TracerTest, RecordsSpansInstantsAndNamedThreads) {
  TraceFile file;
  startInto(file);
  EXPECT_TRUE(tracing());
  setTraceThreadName("main");
  int taskId = 0;
  {
    TraceSpan phase("benchmark phase");
    std::thread task([&taskId] {
      taskId = platform::currentThreadId();
      setTraceThreadName("benchmark task");
      TraceSpan run("BenchmarkShard_r133", {{"N", 1000}});
      traceInstant("panic", {{"value", "boom"}, {"status", 2}});
    });
    task.join();
    traceBegin("wrap-up");
    traceEnd("wrap-up");
  }
  stopTrace();
  EXPECT_FALSE(tracing());

  // Stopped, the trace is a complete JSON array on its own.
  const std::string text = file.text();
  ASSERT_EQ(text.substr(0, 2), "[\n");
  ASSERT_EQ(text.substr(text.size() - 3), "\n]\n");
  const json events = file.events();

  const std::map<int, std::string> names = traceThreadNames(events);
  EXPECT_EQ(names.at(platform::currentThreadId()), "main");
  EXPECT_EQ(names.at(taskId), "benchmark task");
  const std::vector<json> process = traceEvents(events, "M", "process_name");
  ASSERT_EQ(process.size(), 1u);
  EXPECT_EQ(process[0]["args"]["name"], std::string(platform::programName()));

  const std::vector<json> run = traceEvents(events, "B", "BenchmarkShard_r133");
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0]["args"]["N"], 1000);
  EXPECT_EQ(run[0]["tid"], taskId);
  EXPECT_EQ(traceEvents(events, "E", "BenchmarkShard_r133").size(), 1u);
  const std::vector<json> panics = traceEvents(events, "i", "panic");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0]["s"], "t");
  EXPECT_EQ(panics[0]["args"]["value"], "boom");
  EXPECT_EQ(panics[0]["args"]["status"], 2);
  EXPECT_EQ(traceEvents(events, "B", "wrap-up").size(), 1u);
  EXPECT_EQ(countPhase(events, "B"), countPhase(events, "E"));
  for (const json& event : events) EXPECT_EQ(event["pid"], platform::currentProcessId());
}

TEST(TracerTest, RecordsNothingWhileNoTraceRuns) {
  EXPECT_FALSE(tracing());
  // Without a trace every call is a no-op, and stopping is one too.
  traceBegin("nowhere");
  traceEnd("nowhere");
  traceInstant("nowhere");
  stopTrace();

  TraceFile first;
  TraceFile second;
  {
    TraceSpan beforeStart("began before the trace");
    startInto(first);
    TraceSpan inFirst("began in the first trace");
    stopTrace();
    startInto(second);
  }
  TraceSpan inSecond("began in the second trace");
  stopTrace();

  // A span records only the end of a begin that it recorded, in the same
  // trace.
  const json firstEvents = first.events();
  EXPECT_TRUE(traceEvents(firstEvents, "B", "began before the trace").empty());
  EXPECT_TRUE(traceEvents(firstEvents, "E", "began before the trace").empty());
  EXPECT_EQ(traceEvents(firstEvents, "B", "began in the first trace").size(), 1u);
  const json secondEvents = second.events();
  EXPECT_TRUE(traceEvents(secondEvents, "E", "began in the first trace").empty());
  EXPECT_EQ(traceEvents(secondEvents, "B", "began in the second trace").size(), 1u);
}

TEST(TracerTest, RefusesASecondTraceWhileOneRuns) {
  TraceFile file;
  startInto(file);
  std::string error;
  EXPECT_FALSE(startTrace(file.fd(), &error));
  EXPECT_EQ(error, "tracing is already enabled");
  stopTrace();
  stopTrace();
  file.events();
}

// Escaping is the JSON writer's (trace_json_gtest.cc); here the odd bytes
// travel through names, arguments and thread names of a whole trace.
TEST(TracerTest, OddNamesStayValidAndSpansStillMatch) {
  const std::string odd = std::string("quote\" back\\ nul") + '\0' + "\x01 bad\xff end";
  const std::string oddRead = std::string("quote\" back\\ nul") + '\0' + "\x01 bad\xef\xbf\xbd end";
  const std::string longName(3 * kMaxNameBytes, 'x');

  TraceFile file;
  startInto(file);
  setTraceThreadName(odd);
  {
    TraceSpan span(odd, {{odd, odd}});
    TraceSpan cut(longName);
  }
  stopTrace();

  const json events = file.events();
  EXPECT_EQ(traceThreadNames(events).at(platform::currentThreadId()), oddRead);
  const std::vector<json> begins = traceEvents(events, "B", oddRead);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0]["args"][oddRead], oddRead);
  EXPECT_EQ(traceEvents(events, "E", oddRead).size(), 1u);
  const std::string cutName(kMaxNameBytes, 'x');
  EXPECT_EQ(traceEvents(events, "B", cutName).size(), 1u);
  EXPECT_EQ(traceEvents(events, "E", cutName).size(), 1u);
}

// Far more events than the buffer holds, from several threads at once: the
// recording threads wait for the writer, and nothing is lost or torn.
TEST(TracerTest, ManyThreadsStreamThroughTheBoundedBuffer) {
  constexpr int kThreads = 4;
  constexpr int kSpansPerThread = 2000;
  TraceFile file;
  startInto(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      setTraceThreadName("worker " + std::to_string(t));
      for (int i = 0; i < kSpansPerThread; ++i) {
        TraceSpan outer("outer", {{"i", i}, {"padding", std::string(40, 'p')}});
        TraceSpan inner("inner");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  stopTrace();

  const std::string text = file.text();
  EXPECT_GT(text.size(), 1u << 20);
  const json events = file.events();
  EXPECT_EQ(traceEvents(events, "B", "outer").size(), std::size_t{kThreads} * kSpansPerThread);
  EXPECT_EQ(traceEvents(events, "E", "inner").size(), std::size_t{kThreads} * kSpansPerThread);
  std::set<std::string> names;
  for (const auto& [tid, name] : traceThreadNames(events)) names.insert(name);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(names.count("worker " + std::to_string(t)), 1u);
}

// Waits, with room for a slow sanitizer build, until the file behind `fd`
// holds `needle`.
bool waitForText(int fd, const std::string& needle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (readWholeFile(fd).find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(TracerTest, EventsReachTheFileWhileTheTraceRuns) {
  TraceFile file;
  startInto(file);
  traceInstant("while running");
  EXPECT_TRUE(waitForText(file.fd(), "while running"));
  stopTrace();
}

// A process that ends without stopping the trace (a crash, an early exit)
// leaves a file without its `]`. What reached the file still parses, whole
// events only.
TEST(TracerDeathTest, TraceCutShortStillParses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Relative to the test's working directory, its build directory, which
  // the re-run child of the death test shares.
  const char* path = "tracer_gtest_cut_short.json";
  EXPECT_EXIT(
      {
        const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        std::string error;
        if (fd < 0 || !startTrace(fd, &error)) ::_exit(3);
        setTraceThreadName("main");
        for (int i = 0; i < 100; ++i) {
          TraceSpan span("span");
          traceInstant("event " + std::to_string(i));
        }
        traceBegin("never ends");
        traceInstant("last event");
        if (!waitForText(fd, "last event")) ::_exit(4);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string text = readWholeFile(fd);
  ::close(fd);
  ::unlink(path);
  ASSERT_EQ(text.find(']'), std::string::npos) << text;
  json events;
  std::string error;
  ASSERT_TRUE(parseTrace(text, &events, &error)) << error << "\n" << text;
  for (const std::string& problem : traceProblems(events)) ADD_FAILURE() << problem;
  EXPECT_EQ(traceEvents(events, "B", "span").size(), 100u);
  EXPECT_EQ(traceEvents(events, "i", "event 99").size(), 1u);
  EXPECT_EQ(traceEvents(events, "B", "never ends").size(), 1u);
  EXPECT_EQ(traceThreadNames(events).size(), 1u);
}

// An exit that skips stopTrace runs the static destructors while the writer
// still writes: the tracer's state must outlive them.
TEST(TracerDeathTest, ExitWhileTheWriterWrites) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::FILE* file = std::tmpfile();
        std::string error;
        if (file == nullptr || !startTrace(::fileno(file), &error)) ::_exit(3);
        for (int i = 0; i < 100000; ++i) traceInstant("busy", {{"i", i}});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace runner::trace
