// Fuzz target for the tracer as its callers use it: two threads run random
// sequences of its operations (spans begun and ended by hand or by scope,
// instants, thread names and sort indices) while the main thread starts,
// stops and restarts the trace between phases, with both threads waiting.
// Each trace file must be what a model of the calls says: every event its
// thread recorded while that trace ran, in the thread's order, with its
// name and arguments cut where the tracer's limits say; spans that nest as
// the calls did, each inside the span it lies in ending before that one;
// the spans still open at a stop written then, innermost first, marked
// unfinished and closed at the stop's one moment, each inner one a
// nanosecond before the one it is in (never before its begin); a category
// on every event; each thread named as it was last named; and nothing
// else.
//
// Input: whether the first phase starts with a trace, a pool of strings,
// then for each phase the two threads' operations and what the main thread
// does after the phase.

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/strict_json.h"
#include "fuzz/text_reference.h"
#include "runner/platform/clock.h"
#include "runner/trace/tracer.h"

namespace {

namespace trace = runner::trace;
using fuzz::JsonMember;
using fuzz::JsonValue;

constexpr int kThreads = 2;
constexpr std::size_t kMaxPhases = 5;
constexpr std::size_t kMaxOpsPerPhase = 24;
constexpr std::size_t kMaxDepth = 16;

struct Arg {
  trace::TraceArg::Kind kind;
  std::string key;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};

struct Op {
  enum class Kind { kBegin, kScopedBegin, kEnd, kInstant, kName, kSortIndex };
  Kind kind;
  std::string name;  // of a span, an instant or the thread
  std::vector<Arg> args;
  // A scoped span's end: by endWith (with `args`), or by its destructor.
  bool endWith = false;
  std::int64_t sortIndex = 0;
};

// What the main thread does once both threads have finished a phase.
enum class Between { kNothing, kStop, kStopClosedAt, kStopLeftOpenAt, kRestart, kStart };

struct Phase {
  std::vector<Op> ops[kThreads];
  Between after;
};

struct Program {
  bool tracingAtFirst;
  std::vector<Phase> phases;
};

class Strings {
 public:
  explicit Strings(fuzz::Choices& in) {
    const std::size_t count = 1 + in.below(6);
    for (std::size_t i = 0; i < count; ++i) {
      // Some reach up to a limit, so that the cut falls in what follows.
      std::string text;
      switch (in.below(6)) {
        case 0:
          text.assign(trace::kMaxNameBytes - in.below(5), 'n');
          break;
        case 1:
          text.assign(trace::kMaxThreadNameBytes - in.below(5), 't');
          break;
        case 2:
          text.assign(trace::kMaxKeyBytes - in.below(5), 'k');
          break;
        default:
          break;
      }
      text += in.bytes(8);
      strings_.push_back(std::move(text));
    }
  }
  const std::string& pick(fuzz::Choices& in) const { return strings_[in.below(strings_.size())]; }

 private:
  std::vector<std::string> strings_;
};

std::vector<Arg> takeArgs(fuzz::Choices& in, const Strings& strings) {
  // Up to two more than a call keeps.
  std::vector<Arg> args(in.below(trace::kMaxArgs + 3));
  for (Arg& arg : args) {
    arg.key = strings.pick(in);
    switch (in.below(3)) {
      case 0:
        arg.kind = trace::TraceArg::Kind::kInteger;
        arg.integer = static_cast<std::int64_t>(in.uint64());
        break;
      case 1:
        arg.kind = trace::TraceArg::Kind::kReal;
        arg.real = std::bit_cast<double>(in.uint64());
        break;
      default:
        arg.kind = trace::TraceArg::Kind::kText;
        arg.text = strings.pick(in);
        break;
    }
  }
  return args;
}

Op takeOp(fuzz::Choices& in, const Strings& strings) {
  Op op;
  op.kind = static_cast<Op::Kind>(in.below(6));
  op.name = strings.pick(in);
  if (op.kind != Op::Kind::kName && op.kind != Op::Kind::kSortIndex) {
    op.args = takeArgs(in, strings);
  }
  op.endWith = in.below(2) == 0;
  op.sortIndex = static_cast<std::int64_t>(in.below(256)) - 128;
  return op;
}

Program takeProgram(fuzz::Choices& in) {
  Program program;
  program.tracingAtFirst = in.below(4) != 0;
  const Strings strings(in);
  program.phases.resize(1 + in.below(kMaxPhases));
  for (Phase& phase : program.phases) {
    for (auto& ops : phase.ops) {
      ops.resize(in.below(kMaxOpsPerPhase + 1));
      for (Op& op : ops) op = takeOp(in, strings);
    }
    phase.after = static_cast<Between>(in.below(6));
  }
  return program;
}

// The tracer takes arguments as a braced list only.
template <typename Call>
void withArgs(const std::vector<Arg>& given, Call call) {
  std::vector<trace::TraceArg> a;
  for (const Arg& arg : given) {
    switch (arg.kind) {
      case trace::TraceArg::Kind::kInteger:
        a.emplace_back(arg.key, arg.integer);
        break;
      case trace::TraceArg::Kind::kReal:
        a.emplace_back(arg.key, arg.real);
        break;
      case trace::TraceArg::Kind::kText:
        a.emplace_back(arg.key, std::string_view(arg.text));
        break;
    }
  }
  static_assert(trace::kMaxArgs + 2 == 6);
  switch (a.size()) {
    case 0:
      return call({});
    case 1:
      return call({a[0]});
    case 2:
      return call({a[0], a[1]});
    case 3:
      return call({a[0], a[1], a[2]});
    case 4:
      return call({a[0], a[1], a[2], a[3]});
    case 5:
      return call({a[0], a[1], a[2], a[3], a[4]});
    default:
      return call({a[0], a[1], a[2], a[3], a[4], a[5]});
  }
}

// Lets the main thread and the two workers take turns: the workers run a
// phase together while the main thread waits, then wait while it acts.
class Turns {
 public:
  void waitForPhase(std::size_t phase) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_ > phase; });
  }
  void finishPhase() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    changed_.notify_all();
  }
  void startPhase() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++started_;
    changed_.notify_all();
  }
  void waitForWorkers(std::size_t phase) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return finished_ == (phase + 1) * kThreads; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t started_ = 0;
  std::size_t finished_ = 0;
};

// A span the worker's code has begun and not yet ended.
struct OpenCall {
  const Op* op;
  std::unique_ptr<trace::TraceSpan> scoped;  // null for one begun by hand
};

struct WorkerResult {
  int threadId = 0;
  std::string systemName;  // what the system calls the thread
  // tracing() as the worker saw it after each phase's operations.
  std::vector<bool> sawTracing;
};

void runOp(const Op& op, std::vector<OpenCall>* open) {
  switch (op.kind) {
    case Op::Kind::kBegin:
      if (open->size() == kMaxDepth) return;
      withArgs(op.args,
               [&](std::initializer_list<trace::TraceArg> a) { trace::traceBegin(op.name, a); });
      open->push_back({&op, nullptr});
      return;
    case Op::Kind::kScopedBegin:
      if (open->size() == kMaxDepth) return;
      withArgs(op.args, [&](std::initializer_list<trace::TraceArg> a) {
        open->push_back({&op, std::make_unique<trace::TraceSpan>(op.name, a)});
      });
      return;
    case Op::Kind::kEnd: {
      if (open->empty()) return;
      OpenCall& innermost = open->back();
      if (innermost.scoped == nullptr) {
        withArgs(op.args, [&](std::initializer_list<trace::TraceArg> a) {
          trace::traceEnd(innermost.op->name, a);
        });
      } else if (op.endWith) {
        withArgs(op.args,
                 [&](std::initializer_list<trace::TraceArg> a) { innermost.scoped->endWith(a); });
      }
      open->pop_back();  // a scoped span not ended by endWith ends here
      return;
    }
    case Op::Kind::kInstant:
      withArgs(op.args,
               [&](std::initializer_list<trace::TraceArg> a) { trace::traceInstant(op.name, a); });
      return;
    case Op::Kind::kName:
      trace::setTraceThreadName(op.name);
      return;
    case Op::Kind::kSortIndex:
      trace::setTraceThreadSortIndex(op.sortIndex);
      return;
  }
}

void runWorker(const Program& program, int index, Turns* turns, WorkerResult* result) {
  result->threadId = static_cast<int>(::gettid());
  char name[64] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  result->systemName = name;
  std::vector<OpenCall> open;
  for (std::size_t p = 0; p < program.phases.size(); ++p) {
    turns->waitForPhase(p);
    for (const Op& op : program.phases[p].ops[index]) runOp(op, &open);
    result->sawTracing.push_back(trace::tracing());
    turns->finishPhase();
  }
  // The last trace has stopped by now: what is still open ends unrecorded.
  turns->waitForPhase(program.phases.size());
  while (!open.empty()) open.pop_back();
}

// One trace's file, how it was stopped, and a moment before it started
// and after it stopped.
struct TraceFile {
  int fd = -1;
  bool closed = true;
  std::int64_t before = 0;
  std::int64_t after = 0;
};

// A trace into a new anonymous file.
TraceFile startInto(std::vector<TraceFile>* files) {
  TraceFile file;
  file.before = runner::platform::monotonicNanos();
  file.fd = ::memfd_create("trace", MFD_CLOEXEC);
  SHARDING_FUZZ_CHECK(file.fd >= 0);
  std::string error;
  if (!trace::startTrace(file.fd, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  SHARDING_FUZZ_CHECK(trace::tracing());
  files->push_back(file);
  return file;
}

void stop(Between how, std::vector<TraceFile>* files) {
  switch (how) {
    case Between::kStopClosedAt:
      trace::stopTraceAt(runner::platform::monotonicNanos(), trace::TraceFileEnd::kClosed);
      break;
    case Between::kStopLeftOpenAt:
      trace::stopTraceAt(runner::platform::monotonicNanos(), trace::TraceFileEnd::kLeftOpen);
      files->back().closed = false;
      break;
    default:
      trace::stopTrace();
      break;
  }
  SHARDING_FUZZ_CHECK(!trace::tracing());
  files->back().after = runner::platform::monotonicNanos();
}

std::string readFile(int fd) {
  std::string text;
  char buffer[1 << 14];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    SHARDING_FUZZ_CHECK(n >= 0);
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// A string as the file must hold it: cut at `limit` bytes between
// characters, then each invalid byte as U+FFFD, then cut again where the
// escaped form would pass `limit`.
std::string expectedText(std::string_view given, std::size_t limit) {
  std::size_t cut = 0;
  while (cut < given.size()) {
    const std::size_t next = cut + fuzz::readUtf8(given, cut).size;
    if (next > limit) break;
    cut = next;
  }
  std::string text;
  std::size_t escaped = 0;
  for (std::size_t pos = 0; pos < cut;) {
    const fuzz::Utf8Char c = fuzz::readUtf8(given, pos);
    const char32_t rune = c.valid ? c.rune : 0xFFFD;
    std::size_t size = 0;
    if (rune == '"' || rune == '\\' || rune == '\b' || rune == '\f' || rune == '\n' ||
        rune == '\r' || rune == '\t') {
      size = 2;
    } else if (rune < 0x20) {
      size = 6;
    } else {
      std::string bytes;
      fuzz::appendUtf8(rune, &bytes);
      size = bytes.size();
    }
    if (escaped + size > limit) break;
    escaped += size;
    fuzz::appendUtf8(rune, &text);
    pos += c.size;
  }
  return text;
}

// An event the model expects on one thread.
struct Expected {
  char phase;  // 'X' or 'I'
  const Op* begin;
  const Op* end;    // a span's end, null when none gave arguments
  bool unfinished;  // closed by the stop
  int span = -1;    // this span's number, for its inner events
  int parent = -1;  // the number of the span it lies in, or -1
};

struct ExpectedThread {
  std::vector<Expected> events;
  // Every name the thread had while the trace ran, in order: the one it
  // had when the trace started and each given since. A thread not named
  // yet shows under the name the system has for it.
  bool startsUnnamed = false;
  std::vector<std::string> names;
  bool appears = false;  // recorded, or was named or sorted, while the trace ran
  bool hasSortIndex = false;
  std::int64_t sortIndex = 0;
};

struct ExpectedTrace {
  ExpectedThread threads[kThreads];
};

// A span the code began: in which trace it was recorded (0: none), and
// under which number.
struct ModelSpan {
  const Op* op;
  std::size_t trace;
  int number;
};

struct ModelThread {
  std::vector<ModelSpan> open;
  bool named = false;
  std::string name;
  bool hasSortIndex = false;
  std::int64_t sortIndex = 0;
};

class Model {
 public:
  explicit Model(const Program& program) {
    std::size_t running = 0;
    if (program.tracingAtFirst) running = startTrace();
    for (const Phase& phase : program.phases) {
      for (int t = 0; t < kThreads; ++t) {
        for (const Op& op : phase.ops[t]) apply(t, op, running);
      }
      tracingAfter_.push_back(running != 0);
      switch (phase.after) {
        case Between::kNothing:
          break;
        case Between::kStart:
          if (running == 0) running = startTrace();
          break;
        case Between::kRestart:
          if (running != 0) stopTrace(running);
          running = startTrace();
          break;
        default:
          if (running != 0) stopTrace(running);
          running = 0;
          break;
      }
    }
    if (running != 0) stopTrace(running);
  }

  const std::vector<ExpectedTrace>& traces() const { return traces_; }
  const std::vector<bool>& tracingAfter() const { return tracingAfter_; }

 private:
  // Trace numbers count from 1; traces_[n - 1] is trace n.
  std::size_t startTrace() {
    traces_.emplace_back();
    for (int t = 0; t < kThreads; ++t) {
      ExpectedThread& thread = traces_.back().threads[t];
      thread.startsUnnamed = !threads_[t].named;
      if (threads_[t].named) thread.names.push_back(threads_[t].name);
    }
    return traces_.size();
  }

  // The spans recorded in `trace` and still open, innermost first.
  void stopTrace(std::size_t trace) {
    for (int t = 0; t < kThreads; ++t) {
      const std::vector<ModelSpan>& open = threads_[t].open;
      for (std::size_t i = open.size(); i-- > 0;) {
        if (open[i].trace == trace) finishSpan(t, open, i, nullptr, true);
      }
      sortOf(trace, t);
    }
  }

  // The thread's last sort index, for a trace it appears in.
  void sortOf(std::size_t trace, int t) {
    ExpectedThread& thread = traces_[trace - 1].threads[t];
    thread.hasSortIndex = threads_[t].hasSortIndex;
    thread.sortIndex = threads_[t].sortIndex;
  }

  // The recorded span enclosing open[i], or -1.
  static int parentOf(const std::vector<ModelSpan>& open, std::size_t i) {
    for (std::size_t j = i; j-- > 0;) {
      if (open[j].trace == open[i].trace) return open[j].number;
    }
    return -1;
  }

  void finishSpan(int t, const std::vector<ModelSpan>& open, std::size_t i, const Op* end,
                  bool unfinished) {
    ExpectedThread& thread = traces_[open[i].trace - 1].threads[t];
    thread.events.push_back({'X', open[i].op, end, unfinished, open[i].number, parentOf(open, i)});
    thread.appears = true;
  }

  void apply(int t, const Op& op, std::size_t running) {
    ModelThread& self = threads_[t];
    ExpectedThread* now = running != 0 ? &traces_[running - 1].threads[t] : nullptr;
    switch (op.kind) {
      case Op::Kind::kBegin:
      case Op::Kind::kScopedBegin:
        if (self.open.size() == kMaxDepth) return;
        self.open.push_back({&op, running, nextSpan_++});
        if (now != nullptr) now->appears = true;
        return;
      case Op::Kind::kEnd: {
        if (self.open.empty()) return;
        const ModelSpan& innermost = self.open.back();
        // Recorded when its begin went into the trace that runs now; a
        // scoped span ended by its destructor adds no arguments.
        if (running != 0 && innermost.trace == running) {
          const bool scoped = innermost.op->kind == Op::Kind::kScopedBegin;
          finishSpan(t, self.open, self.open.size() - 1, scoped && !op.endWith ? nullptr : &op,
                     false);
        }
        self.open.pop_back();
        return;
      }
      case Op::Kind::kInstant:
        if (now == nullptr) return;
        now->events.push_back({'I', &op, nullptr, false, -1, innermostRecorded(t, running)});
        now->appears = true;
        return;
      case Op::Kind::kName:
        self.named = true;
        self.name = op.name;
        if (now != nullptr) {
          now->names.push_back(op.name);
          now->appears = true;
        }
        return;
      case Op::Kind::kSortIndex:
        self.hasSortIndex = true;
        self.sortIndex = op.sortIndex;
        if (now != nullptr) now->appears = true;
        return;
    }
  }

  int innermostRecorded(int t, std::size_t running) const {
    const std::vector<ModelSpan>& open = threads_[t].open;
    for (std::size_t j = open.size(); j-- > 0;) {
      if (open[j].trace == running) return open[j].number;
    }
    return -1;
  }

  ModelThread threads_[kThreads];
  std::vector<ExpectedTrace> traces_;
  std::vector<bool> tracingAfter_;
  int nextSpan_ = 0;
};

std::int64_t nanosOf(const JsonValue* micros) {
  std::int64_t nanos = -1;
  SHARDING_FUZZ_CHECK(micros != nullptr && fuzz::readJsonThousandths(*micros, &nanos));
  return nanos;
}

std::int64_t integerOf(const JsonValue* value) {
  std::int64_t number = 0;
  SHARDING_FUZZ_CHECK(value != nullptr && fuzz::readJsonInteger(*value, &number));
  return number;
}

const std::string& stringOf(const JsonValue* value) {
  SHARDING_FUZZ_CHECK(value != nullptr && value->kind == JsonValue::Kind::kString);
  return value->text;
}

void checkArg(const JsonMember& member, const Arg& given) {
  SHARDING_FUZZ_CHECK(member.key == expectedText(given.key, trace::kMaxKeyBytes));
  const JsonValue& value = member.value;
  switch (given.kind) {
    case trace::TraceArg::Kind::kInteger:
      SHARDING_FUZZ_CHECK(integerOf(&value) == given.integer);
      return;
    case trace::TraceArg::Kind::kReal: {
      if (!std::isfinite(given.real)) {
        SHARDING_FUZZ_CHECK(value.kind == JsonValue::Kind::kNull);
        return;
      }
      double read = 0;
      SHARDING_FUZZ_CHECK(fuzz::readJsonReal(value, &read));
      SHARDING_FUZZ_CHECK(std::bit_cast<std::uint64_t>(read) ==
                          std::bit_cast<std::uint64_t>(given.real));
      return;
    }
    case trace::TraceArg::Kind::kText:
      SHARDING_FUZZ_CHECK(stringOf(&value) == expectedText(given.text, trace::kMaxTextBytes));
      return;
  }
}

// The arguments of a span or an instant: those of its begin, then those of
// its end, each call's first kMaxArgs; "unfinished" last for a span the stop
// closed.
void checkArgs(const JsonValue& event, const Expected& expected) {
  std::vector<const Arg*> given;
  for (const Op* call : {expected.begin, expected.end}) {
    if (call == nullptr) continue;
    for (std::size_t i = 0; i < call->args.size() && i < trace::kMaxArgs; ++i) {
      given.push_back(&call->args[i]);
    }
  }
  const JsonValue* args = event.member("args");
  if (given.empty() && !expected.unfinished) {
    SHARDING_FUZZ_CHECK(args == nullptr);
    return;
  }
  SHARDING_FUZZ_CHECK(args != nullptr && args->kind == JsonValue::Kind::kObject);
  SHARDING_FUZZ_CHECK(args->members.size() == given.size() + (expected.unfinished ? 1 : 0));
  for (std::size_t i = 0; i < given.size(); ++i) checkArg(args->members[i], *given[i]);
  if (expected.unfinished) {
    const JsonMember& mark = args->members.back();
    SHARDING_FUZZ_CHECK(mark.key == "unfinished" && mark.value.kind == JsonValue::Kind::kBool &&
                        mark.value.boolean);
  }
}

// What one event says, read once.
struct Event {
  const JsonValue* json;
  char phase;
  int threadId;
  std::int64_t ts;
  std::int64_t end;  // ts + dur for a span
};

Event readEvent(const JsonValue& json) {
  SHARDING_FUZZ_CHECK(json.kind == JsonValue::Kind::kObject);
  // A reader keeps one of two members with one key: an event has none.
  for (std::size_t i = 0; i < json.members.size(); ++i) {
    for (std::size_t j = i + 1; j < json.members.size(); ++j) {
      SHARDING_FUZZ_CHECK(json.members[i].key != json.members[j].key);
    }
  }
  Event event{&json, 0, 0, 0, 0};
  const std::string& phase = stringOf(json.member("ph"));
  SHARDING_FUZZ_CHECK(phase == "X" || phase == "I" || phase == "M");
  event.phase = phase[0];
  SHARDING_FUZZ_CHECK(stringOf(json.member("cat")) == (phase == "M" ? "__metadata" : "runner"));
  SHARDING_FUZZ_CHECK(integerOf(json.member("pid")) == ::getpid());
  event.threadId = static_cast<int>(integerOf(json.member("tid")));
  event.ts = nanosOf(json.member("ts"));
  event.end = event.ts;
  if (event.phase == 'X') event.end += nanosOf(json.member("dur"));
  if (event.phase == 'I') SHARDING_FUZZ_CHECK(stringOf(json.member("s")) == "t");
  return event;
}

void checkThread(const std::vector<Event>& events, const ExpectedThread& expected,
                 const WorkerResult& worker, std::int64_t* stopMoment) {
  std::vector<const Event*> recorded;
  std::vector<std::string> names;
  std::vector<std::int64_t> sortIndices;
  for (const Event& e : events) {
    if (e.threadId != worker.threadId) continue;
    if (e.phase != 'M') {
      recorded.push_back(&e);
      continue;
    }
    const std::string& kind = stringOf(e.json->member("name"));
    const JsonValue* args = e.json->member("args");
    SHARDING_FUZZ_CHECK(args != nullptr && args->members.size() == 1);
    if (kind == "thread_name") {
      names.push_back(stringOf(args->member("name")));
    } else {
      SHARDING_FUZZ_CHECK(kind == "thread_sort_index");
      sortIndices.push_back(integerOf(args->member("sort_index")));
    }
  }

  SHARDING_FUZZ_CHECK(recorded.size() == expected.events.size());
  std::map<int, const Event*> spans;  // by the model's span number
  std::int64_t lastEnd = 0;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const Event& e = *recorded[i];
    const Expected& want = expected.events[i];
    SHARDING_FUZZ_CHECK(e.phase == want.phase);
    SHARDING_FUZZ_CHECK(stringOf(e.json->member("name")) ==
                        expectedText(want.begin->name, trace::kMaxNameBytes));
    checkArgs(*e.json, want);
    if (want.span >= 0) spans[want.span] = &e;
    if (want.unfinished) {
      // The outermost ones closed at the one moment of the stop; those
      // inside them below.
      if (want.parent < 0) {
        if (*stopMoment < 0) *stopMoment = e.end;
        SHARDING_FUZZ_CHECK(e.end == *stopMoment);
      }
    } else {
      // Written as they end, so their ends never go back.
      SHARDING_FUZZ_CHECK(e.end >= lastEnd);
      lastEnd = e.end;
    }
  }
  // Inner events lie inside the span they were recorded in. An inner span
  // of some length ends before it, so that readers adding ts and dur in
  // floating point see it inside too; one the stop closed, a nanosecond
  // before it.
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const Expected& want = expected.events[i];
    if (want.parent < 0) continue;
    const auto parent = spans.find(want.parent);
    SHARDING_FUZZ_CHECK(parent != spans.end());
    const Event& inner = *recorded[i];
    const Event& outer = *parent->second;
    SHARDING_FUZZ_CHECK(outer.ts <= inner.ts && inner.end <= outer.end);
    if (inner.phase == 'X' && inner.end > inner.ts) SHARDING_FUZZ_CHECK(inner.end < outer.end);
    if (want.unfinished) SHARDING_FUZZ_CHECK(inner.end == std::max(outer.end - 1, inner.ts));
  }

  // A thread that did something in this trace is named in it; one that did
  // nothing may be too, since its name holds for every trace. A sort index
  // comes only with a name.
  if (names.empty()) {
    SHARDING_FUZZ_CHECK(!expected.appears && sortIndices.empty());
    return;
  }
  // Named as it was last named, by names it had in that order.
  std::vector<std::string> allowed;
  if (expected.startsUnnamed) {
    allowed.push_back(expectedText(worker.systemName, trace::kMaxThreadNameBytes));
  }
  for (const std::string& name : expected.names) {
    allowed.push_back(expectedText(name, trace::kMaxThreadNameBytes));
  }
  SHARDING_FUZZ_CHECK(!names.empty() && names.back() == allowed.back());
  std::size_t at = 0;
  for (const std::string& name : names) {
    while (at < allowed.size() && allowed[at] != name) ++at;
    SHARDING_FUZZ_CHECK(at < allowed.size());
  }
  if (expected.hasSortIndex) {
    SHARDING_FUZZ_CHECK(!sortIndices.empty() && sortIndices.back() == expected.sortIndex);
  } else {
    SHARDING_FUZZ_CHECK(sortIndices.empty());
  }
}

void checkTrace(const std::string& text, const TraceFile& file, const ExpectedTrace& expected,
                const WorkerResult (&workers)[kThreads]) {
  const bool closed = file.closed;
  // A trace left open lacks its `]`, which readers add.
  SHARDING_FUZZ_CHECK(!text.empty() && text.front() == '[');
  const std::size_t last = text.find_last_not_of(" \n");
  SHARDING_FUZZ_CHECK((text[last] == ']') == closed);
  const fuzz::JsonParse parsed = fuzz::parseStrictJson(closed ? text : text + "]", false);
  if (!parsed.ok) std::fprintf(stderr, "%s\n%s\n", text.c_str(), parsed.error.c_str());
  SHARDING_FUZZ_CHECK(parsed.ok && parsed.value.kind == JsonValue::Kind::kArray);

  std::vector<Event> events;
  for (const JsonValue& json : parsed.value.items) events.push_back(readEvent(json));
  // Besides the workers' events, only the process's name; and every event
  // within the trace's time.
  std::size_t processNames = 0;
  for (const Event& e : events) {
    SHARDING_FUZZ_CHECK(e.end <= file.after - file.before);
    if (e.threadId == workers[0].threadId || e.threadId == workers[1].threadId) continue;
    SHARDING_FUZZ_CHECK(e.phase == 'M' && stringOf(e.json->member("name")) == "process_name");
    ++processNames;
  }
  SHARDING_FUZZ_CHECK(processNames == 1);

  std::int64_t stopMoment = -1;
  for (int t = 0; t < kThreads; ++t) {
    checkThread(events, expected.threads[t], workers[t], &stopMoment);
  }
  // The stop closes the open spans after everything else ended.
  if (stopMoment >= 0) {
    for (const Event& e : events) SHARDING_FUZZ_CHECK(e.end <= stopMoment);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices in(data, size);
  const Program program = takeProgram(in);
  const Model model(program);

  std::vector<TraceFile> files;
  if (program.tracingAtFirst) startInto(&files);
  Turns turns;
  WorkerResult workers[kThreads];
  std::thread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    threads[t] = std::thread(runWorker, std::cref(program), t, &turns, &workers[t]);
  }
  for (std::size_t p = 0; p < program.phases.size(); ++p) {
    turns.startPhase();
    turns.waitForWorkers(p);
    const Between after = program.phases[p].after;
    switch (after) {
      case Between::kNothing:
        break;
      case Between::kStart:
        if (!trace::tracing()) startInto(&files);
        break;
      case Between::kRestart:
        if (trace::tracing()) stop(Between::kStop, &files);
        startInto(&files);
        break;
      default:
        if (trace::tracing()) stop(after, &files);
        break;
    }
  }
  if (trace::tracing()) stop(Between::kStop, &files);
  turns.startPhase();
  for (std::thread& thread : threads) thread.join();

  for (const WorkerResult& worker : workers) {
    SHARDING_FUZZ_CHECK(worker.sawTracing == model.tracingAfter());
  }
  SHARDING_FUZZ_CHECK(files.size() == model.traces().size());
  const ExpectedTrace* expected = model.traces().data();
  for (const TraceFile& file : files) {
    checkTrace(readFile(file.fd), file, *expected++, workers);
    ::close(file.fd);
  }
  return 0;
}
