#include "runner/trace/tracer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runner/platform/clock.h"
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

// The span events named `name`, in file order.
std::vector<json> spans(const json& events, const std::string& name) {
  return traceEvents(events, "X", name);
}

double endOf(const json& span) { return span["ts"].get<double>() + span["dur"].get<double>(); }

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
      run.endWith({{"ns/op", 12.5}});
    });
    task.join();
    traceBegin("wrap-up");
    traceEnd("wrap-up", {{"status", 0}});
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

  // Every span is one complete event, with the arguments of its begin and
  // of its end.
  const std::vector<json> run = spans(events, "BenchmarkShard_r133");
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0]["args"], json::parse(R"({"N":1000,"ns/op":12.5})"));
  EXPECT_EQ(run[0]["tid"], taskId);
  const std::vector<json> panics = traceEvents(events, "I", "panic");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0]["s"], "t");
  EXPECT_EQ(panics[0]["args"]["value"], "boom");
  EXPECT_EQ(panics[0]["args"]["status"], 2);
  EXPECT_GE(panics[0]["ts"].get<double>(), run[0]["ts"].get<double>());
  EXPECT_LE(panics[0]["ts"].get<double>(), endOf(run[0]));
  const std::vector<json> wrapUp = spans(events, "wrap-up");
  ASSERT_EQ(wrapUp.size(), 1u);
  EXPECT_EQ(wrapUp[0]["args"], json::parse(R"({"status":0})"));
  const std::vector<json> phase = spans(events, "benchmark phase");
  ASSERT_EQ(phase.size(), 1u);
  EXPECT_FALSE(phase[0].contains("args"));
  EXPECT_LE(phase[0]["ts"].get<double>(), run[0]["ts"].get<double>());
  EXPECT_GE(endOf(phase[0]), endOf(wrapUp[0]));
  for (const json& event : events) {
    EXPECT_EQ(event["pid"], platform::currentProcessId());
    EXPECT_NE(event["ph"], "B");
    EXPECT_NE(event["ph"], "E");
    // Instants are spelled as the DevTools panel shows them.
    EXPECT_NE(event["ph"], "i");
    EXPECT_EQ(event["cat"], event["ph"] == "M" ? "__metadata" : "runner") << event;
    EXPECT_FALSE(isUnfinished(event)) << event;
  }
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
    // An end whose begin no trace saw.
    traceEnd("began before the trace");
    TraceSpan inFirst("began in the first trace");
    stopTrace();
    startInto(second);
  }
  TraceSpan inSecond("began in the second trace");
  stopTrace();

  // A span records only the end of a begin that it recorded, in the same
  // trace; the stop writes those still open.
  const json firstEvents = first.events();
  EXPECT_TRUE(spans(firstEvents, "began before the trace").empty());
  const std::vector<json> inFirst = spans(firstEvents, "began in the first trace");
  ASSERT_EQ(inFirst.size(), 1u);
  EXPECT_TRUE(isUnfinished(inFirst[0]));
  const json secondEvents = second.events();
  EXPECT_TRUE(spans(secondEvents, "began in the first trace").empty());
  const std::vector<json> inSecondSpans = spans(secondEvents, "began in the second trace");
  ASSERT_EQ(inSecondSpans.size(), 1u);
  EXPECT_TRUE(isUnfinished(inSecondSpans[0]));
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

// Spans open when the trace stops, on the stopping thread and on another,
// begun by a scope or by traceBegin: each is written closed at the stop,
// marked unfinished, inner ones first and a nanosecond before the one they
// are in.
TEST(TracerTest, StopWritesOpenSpansUnfinishedInnermostFirst) {
  TraceFile file;
  startInto(file);
  std::mutex mutex;
  std::condition_variable changed;
  bool began = false;
  bool stopped = false;
  std::thread other([&] {
    TraceSpan span("other thread's span");
    std::unique_lock<std::mutex> lock(mutex);
    began = true;
    changed.notify_all();
    changed.wait(lock, [&] { return stopped; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return began; });
  }
  TraceSpan outer("outer");
  { TraceSpan closed("closed"); }
  traceBegin("inner");
  traceInstant("last");
  stopTrace();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  changed.notify_all();
  other.join();
  traceEnd("inner");

  const json events = file.events();
  std::vector<std::string> order;
  for (const json& event : events) {
    if (event["ph"] == "X") order.push_back(event["name"]);
  }
  EXPECT_THAT(order, ::testing::ElementsAre("closed", "inner", "outer", "other thread's span"));
  const double last = traceEvents(events, "I", "last")[0]["ts"].get<double>();
  for (const std::string name : {"inner", "outer", "other thread's span"}) {
    SCOPED_TRACE(name);
    const std::vector<json> span = spans(events, name);
    ASSERT_EQ(span.size(), 1u);
    EXPECT_TRUE(isUnfinished(span[0]));
    EXPECT_GE(endOf(span[0]), last);
  }
  EXPECT_FALSE(isUnfinished(spans(events, "closed")[0]));
  EXPECT_EQ(std::llround(endOf(spans(events, "outer")[0]) * 1000) -
                std::llround(endOf(spans(events, "inner")[0]) * 1000),
            1);
}

// A stop at an earlier moment (a fault that a report followed) closes the
// open spans there, never before their begin; a stop that leaves the file
// open writes no `]`.
TEST(TracerTest, StopAtAMomentClosesOpenSpansThen) {
  TraceFile file;
  startInto(file);
  TraceSpan crashed("crashed");
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::int64_t fault = platform::monotonicNanos();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  TraceSpan after("began after the fault");
  traceInstantAt(fault, "exit", {{"status", 2}});
  stopTraceAt(fault, TraceFileEnd::kLeftOpen);

  const std::string text = file.text();
  EXPECT_EQ(text.find(']'), std::string::npos) << text;
  const json events = file.events();
  const json exit = traceEvents(events, "I", "exit").at(0);
  const json span = spans(events, "crashed").at(0);
  EXPECT_TRUE(isUnfinished(span));
  EXPECT_NEAR(endOf(span), exit["ts"].get<double>(), 0.002);
  EXPECT_GE(span["dur"].get<double>(), 2000.0);
  const json late = spans(events, "began after the fault").at(0);
  EXPECT_EQ(late["dur"], 0.0);
  EXPECT_GT(late["ts"].get<double>(), exit["ts"].get<double>());
}

// An event stamped before the trace's origin, and the thread name that
// comes with it, are clamped to the origin.
TEST(TracerTest, ClampsMomentsBeforeTheOrigin) {
  TraceFile file;
  startInto(file);
  std::thread unnamed([] { traceInstantAt(0, "before the origin"); });
  unnamed.join();
  stopTrace();
  const json events = file.events();
  ASSERT_EQ(events.size(), 3u) << events;
  for (const json& event : events) EXPECT_EQ(event["ts"], 0.0) << event;
}

// Escaping is the JSON writer's (trace_json_gtest.cc); here the odd bytes
// travel through names, arguments and thread names of a whole trace.
TEST(TracerTest, OddNamesStayValid) {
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
  const std::vector<json> named = spans(events, oddRead);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0]["args"][oddRead], oddRead);
  EXPECT_EQ(spans(events, std::string(kMaxNameBytes, 'x')).size(), 1u);
}

// A cut that would fall inside a character falls before it: no
// replacement character appears that the text never had. Thread names
// keep their documented limit as readers decode them.
TEST(TracerTest, CutsFallAtCharacterBoundaries) {
  const std::string emoji = "\xf0\x9f\x98\x80";
  struct Case {
    std::string given;
    std::size_t limit;
    std::string read;
  };
  // Cut by bytes, 1021 letters and three bytes of the emoji would leave an
  // incomplete character for the file's writer to replace.
  const std::vector<Case> names = {
      {std::string(kMaxNameBytes - 3, 'n') + emoji, kMaxNameBytes,
       std::string(kMaxNameBytes - 3, 'n')},
      {std::string(kMaxNameBytes - 4, 'n') + emoji + "tail", kMaxNameBytes,
       std::string(kMaxNameBytes - 4, 'n') + emoji},
  };
  const std::string text = std::string(kMaxTextBytes - 3, 't') + emoji;
  const std::string key = std::string(kMaxKeyBytes - 3, 'k') + emoji;
  const std::vector<Case> threadNames = {
      {std::string(kMaxThreadNameBytes - 1, 'a') + "\xc3\xa9", kMaxThreadNameBytes,
       std::string(kMaxThreadNameBytes - 1, 'a')},
      // Each invalid byte reads as three: the name as shown keeps the limit.
      {std::string(kMaxThreadNameBytes - 1, 'a') + "\xff", kMaxThreadNameBytes,
       std::string(kMaxThreadNameBytes - 1, 'a')},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff",
       kMaxThreadNameBytes,
       [] {
         std::string replacements;
         for (int i = 0; i < 21; ++i) replacements += "\xef\xbf\xbd";
         return replacements;
       }()},
  };

  TraceFile file;
  startInto(file);
  for (const Case& c : names) traceInstant(c.given);
  traceInstant("arguments", {{key, text}});
  std::vector<int> ids;
  for (const Case& c : threadNames) {
    std::thread named([&] {
      ids.push_back(platform::currentThreadId());
      setTraceThreadName(c.given);
      traceInstant("named");
    });
    named.join();
  }
  stopTrace();

  const json events = file.events();
  for (const Case& c : names) EXPECT_EQ(traceEvents(events, "I", c.read).size(), 1u);
  const json arguments = traceEvents(events, "I", "arguments").at(0)["args"];
  EXPECT_EQ(arguments,
            json({{std::string(kMaxKeyBytes - 3, 'k'), std::string(kMaxTextBytes - 3, 't')}}));
  const std::map<int, std::string> threads = traceThreadNames(events);
  for (std::size_t i = 0; i < threadNames.size(); ++i) {
    EXPECT_EQ(threads.at(ids[i]), threadNames[i].read);
    EXPECT_LE(threads.at(ids[i]).size(), kMaxThreadNameBytes);
  }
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
  EXPECT_EQ(spans(events, "outer").size(), std::size_t{kThreads} * kSpansPerThread);
  EXPECT_EQ(spans(events, "inner").size(), std::size_t{kThreads} * kSpansPerThread);
  std::set<std::string> names;
  for (const auto& [tid, name] : traceThreadNames(events)) names.insert(name);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(names.count("worker " + std::to_string(t)), 1u);
}

// More spans open at once than the writer keeps: the begins that find no
// room are dropped with their ends, and every other span still pairs
// right.
TEST(TracerTest, SpansBeyondTheOpenLimitAreDroppedWhole) {
  constexpr int kDepth = 5000;
  TraceFile file;
  startInto(file);
  for (int i = 0; i < kDepth; ++i) traceBegin("level", {{"depth", i}});
  for (int i = kDepth; i-- > 0;) traceEnd("level");
  stopTrace();
  const json events = file.events();
  const std::vector<json> levels = spans(events, "level");
  ASSERT_GT(levels.size(), 1000u);
  ASSERT_LT(levels.size(), std::size_t{kDepth});
  // Inner spans end first; the depths kept are the outermost ones.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(levels[i]["args"]["depth"], levels.size() - 1 - i);
    EXPECT_FALSE(isUnfinished(levels[i]));
  }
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

std::int64_t nanosOf(double micros) { return std::llround(micros * 1000); }

// The running trace's origin on the monotonic clock, read back from an
// instant stamped at a known moment on the calling thread: spans stamped
// before it go on another thread, whose moments don't go back then.
std::int64_t traceOrigin(const TraceFile& file) {
  const std::int64_t probe = platform::monotonicNanos();
  traceInstantAt(probe, "origin probe");
  EXPECT_TRUE(waitForText(file.fd(), "origin probe"));
  json events;
  std::string error;
  EXPECT_TRUE(parseTrace(file.text(), &events, &error)) << error;
  return probe - nanosOf(traceEvents(events, "I", "origin probe").at(0)["ts"].get<double>());
}

// A span inside another that ends with it, on one nanosecond: readers add
// ts and dur in floating point, where the inner one's 143.097 + 2172.339
// comes to 2315.436 and the outer one's 132.948 + 2182.488 to
// 2315.4359999999997, one rounding step before it. Whether both are open
// at the stop, both end there, or the inner one ends after the moment the
// stop closes the outer one at (a thread that ran on past a fault), the
// inner one ends first in the file, so in the readers' arithmetic too.
TEST(TracerTest, ASpanInsideAnotherEndsBeforeIt) {
  constexpr std::int64_t kOuterBegin = 132948;
  constexpr std::int64_t kInnerBegin = 143097;
  constexpr std::int64_t kEnd = 2315436;
  constexpr std::int64_t kOpen = -1;
  struct Case {
    const char* name;
    std::int64_t innerEnd;
    std::int64_t outerEnd;
    std::int64_t stop;
    std::int64_t innerEndRead;
    std::int64_t outerEndRead;
  };
  const Case cases[] = {
      {"both open at the stop", kOpen, kOpen, kEnd, kEnd - 1, kEnd},
      {"both ended on one nanosecond", kEnd, kEnd, kEnd + 1000, kEnd, kEnd + 1},
      {"the inner one ended after the stop's moment", kEnd + 1000, kOpen, kEnd, kEnd + 1000,
       kEnd + 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceFile file;
    startInto(file);
    const std::int64_t origin = traceOrigin(file);
    std::thread recorder([&] {
      internal::record('B', "outer", {}, 0, origin + kOuterBegin);
      internal::record('B', "inner", {}, 0, origin + kInnerBegin);
      if (c.innerEnd != kOpen) internal::record('E', "inner", {}, 0, origin + c.innerEnd);
      if (c.outerEnd != kOpen) internal::record('E', "outer", {}, 0, origin + c.outerEnd);
    });
    recorder.join();
    stopTraceAt(origin + c.stop, TraceFileEnd::kClosed);

    // The checks of every trace see the spans nested as the readers do.
    const json events = file.events();
    const json outer = spans(events, "outer").at(0);
    const json inner = spans(events, "inner").at(0);
    EXPECT_EQ(nanosOf(outer["ts"].get<double>()), kOuterBegin);
    EXPECT_EQ(nanosOf(inner["ts"].get<double>()), kInnerBegin);
    EXPECT_EQ(nanosOf(endOf(outer)), c.outerEndRead);
    EXPECT_EQ(nanosOf(endOf(inner)), c.innerEndRead);
    EXPECT_LT(endOf(inner), endOf(outer));
    EXPECT_EQ(isUnfinished(outer), c.outerEnd == kOpen);
    EXPECT_EQ(isUnfinished(inner), c.innerEnd == kOpen);
  }
}

// A span that ended after the stop's moment, two levels inside spans still
// open: each open one is closed a nanosecond after what it holds.
TEST(TracerTest, OpenSpansHoldWhatEndedInsideThemAfterTheStop) {
  TraceFile file;
  startInto(file);
  const std::int64_t origin = traceOrigin(file);
  std::thread recorder([origin] {
    internal::record('B', "outer", {}, 0, origin + 1000);
    internal::record('B', "middle", {}, 0, origin + 2000);
    internal::record('B', "inner", {}, 0, origin + 3000);
    internal::record('E', "inner", {}, 0, origin + 9000);
  });
  recorder.join();
  stopTraceAt(origin + 5000, TraceFileEnd::kClosed);

  const json events = file.events();
  EXPECT_EQ(nanosOf(endOf(spans(events, "inner").at(0))), 9000);
  EXPECT_EQ(nanosOf(endOf(spans(events, "middle").at(0))), 9001);
  EXPECT_EQ(nanosOf(endOf(spans(events, "outer").at(0))), 9002);
}

// Reads and removes the file a death test's child wrote its trace into.
std::string takeFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  std::string text = fd >= 0 ? readWholeFile(fd) : "";
  if (fd >= 0) ::close(fd);
  ::unlink(path);
  return text;
}

json parseCheckedTrace(const std::string& text) {
  json events;
  std::string error;
  EXPECT_TRUE(parseTrace(text, &events, &error)) << error << "\n" << text;
  for (const std::string& problem : traceProblems(events)) ADD_FAILURE() << problem;
  return events;
}

// A process that ends at once (_exit, a kill) leaves what the writer had
// written out by then, without `]`: whole events only.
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

  const std::string text = takeFile(path);
  ASSERT_EQ(text.find(']'), std::string::npos) << text;
  const json events = parseCheckedTrace(text);
  EXPECT_EQ(spans(events, "span").size(), 100u);
  EXPECT_EQ(traceEvents(events, "I", "event 99").size(), 1u);
  EXPECT_TRUE(spans(events, "never ends").empty());
  EXPECT_EQ(traceThreadNames(events).size(), 1u);
}

// exit() with a trace running, its writer busy: the trace's state outlives
// the static destructors, and everything recorded reaches the file with
// an exit mark, the open spans unfinished and the closing `]`, so that
// readers that want the whole array open it.
TEST(TracerDeathTest, ExitWritesEverythingRecorded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kInstants = 100000;
  const char* path = "tracer_gtest_exit.json";
  EXPECT_EXIT(
      {
        const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        std::string error;
        if (fd < 0 || !startTrace(fd, &error)) ::_exit(4);
        TraceSpan running("running at the exit");
        for (int i = 0; i < kInstants; ++i) traceInstant("busy", {{"i", i}});
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");

  const std::string text = takeFile(path);
  EXPECT_TRUE(text.ends_with("\n]\n"))
      << text.substr(text.size() - std::min<std::size_t>(text.size(), 200));
  const json events = parseCheckedTrace(text);
  EXPECT_EQ(traceEvents(events, "I", "busy").size(), std::size_t{kInstants});
  const std::vector<json> exits = traceEvents(events, "I", "exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["args"]["status"], 3);
  const std::vector<json> running = spans(events, "running at the exit");
  ASSERT_EQ(running.size(), 1u);
  EXPECT_TRUE(isUnfinished(running[0]));
  EXPECT_DOUBLE_EQ(endOf(running[0]), exits[0]["ts"].get<double>());
}

constexpr rlim_t kFileSizeLimit = 4096;

// In a death test's child: a trace into `path` on a file that may grow no
// further than kFileSizeLimit for a while, as on a disk that fills and then
// frees space.
void traceOntoAFillingDisk(const char* path) {
  ::signal(SIGXFSZ, SIG_IGN);
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  std::string error;
  if (fd < 0 || !startTrace(fd, &error)) ::_exit(4);
  rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit small = {kFileSizeLimit, limit.rlim_max};
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(5);
  traceInstant("before the disk filled");
  if (!waitForText(fd, "before the disk filled")) ::_exit(6);
  // Far more than the buffer holds: recording waits for the writer,
  // whose writes past the limit fail meanwhile.
  for (int i = 0; i < 20000; ++i) traceInstant("while full", {{"padding", std::string(40, 'p')}});
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(7);
  traceInstant("after the disk freed");
  stopTrace();
  ::_exit(0);
}

// A write that fails (the file may grow no further, as on a full disk)
// ends the writing: what is in the file stays whole events from the start,
// even once writes would succeed again.
TEST(TracerDeathTest, NothingIsWrittenAfterAFailedWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* path = "tracer_gtest_full.json";
  EXPECT_EXIT(traceOntoAFillingDisk(path), ::testing::ExitedWithCode(0), "");

  const std::string text = takeFile(path);
  EXPECT_LE(text.size(), kFileSizeLimit);
  EXPECT_EQ(text.find("after the disk freed"), std::string::npos);
  EXPECT_EQ(text.find("while full"), std::string::npos);
  EXPECT_EQ(text.find(']'), std::string::npos);
  const json events = parseCheckedTrace(text);
  EXPECT_FALSE(traceEvents(events, "I", "before the disk filled").empty());
}

}  // namespace
}  // namespace runner::trace
