#ifndef RUNNER_TRACE_TRACER_H_
#define RUNNER_TRACE_TRACER_H_

// The execution tracer: a timeline of what the runner's threads did, in
// the Trace Event Format (the JSON array form), which Perfetto UI, the
// Chrome DevTools trace engine (chrome://tracing) and speedscope open. The
// file is a `[` followed by events separated by commas; the closing `]`
// comes when tracing stops, and the array form does without it, so a trace
// that an early exit left open still opens.
//
// Spans are written as complete events (phase `X`, with a duration) when
// they end, so no reader has to pair a begin with its end: the Chrome
// trace engine keeps one stack of begins and ends per process, which
// threads that interleave them confuse. A span still open when the trace
// stops is written then, closed at the stop's moment and marked
// `"unfinished":true` in its arguments. Besides spans there are instants
// (phase `I`) and thread names; every event has a category (`cat`), as the
// DevTools panel wants. Timestamps are microseconds on the monotonic clock
// since tracing started, with nanosecond digits; on each thread, every
// begin and end has a moment of its own, so that a span ends before the
// span it is in even where readers add ts and dur in floating point.
// Events are recorded on the recording thread without allocating and
// without a lock, into a bounded buffer of the thread's own that a writer
// thread ("trace writer") formats and streams to the file while the run
// proceeds. Each thread's events are in the file in the order it recorded
// them; the threads' events interleave by when the writer got to them.
//
// Every call here may come from any thread. While no trace runs, each event
// call costs one relaxed atomic load.

#include <atomic>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace runner::trace {

// A named value attached to an event ("args" in the file): an integer, a
// real number or a text.
struct TraceArg {
  enum class Kind : std::uint8_t { kInteger, kReal, kText };

  TraceArg(std::string_view k, std::int64_t n) : key(k), integer(n), kind(Kind::kInteger) {}
  TraceArg(std::string_view k, int n) : TraceArg(k, std::int64_t{n}) {}
  TraceArg(std::string_view k, double r) : key(k), real(r), kind(Kind::kReal) {}
  TraceArg(std::string_view k, std::string_view t) : key(k), text(t), kind(Kind::kText) {}
  TraceArg(std::string_view k, const char* t) : TraceArg(k, std::string_view(t)) {}

  std::string_view key;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;
  Kind kind;
};

// Names, keys, text values and thread names longer than these are cut at
// a character boundary: first their bytes as given, then their escaped
// form in the file. At most kMaxArgs arguments are kept per call (a span
// keeps those of its begin and those of its end).
inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxKeyBytes = 64;
inline constexpr std::size_t kMaxTextBytes = 1024;
inline constexpr std::size_t kMaxThreadNameBytes = 63;
inline constexpr std::size_t kMaxArgs = 4;

// Starts tracing into `fd`, which stays the caller's: it must stay open
// until stopTrace() returns, and the caller closes it afterwards. Writes
// the opening `[` and the process's name. False with *error set when a
// trace already runs or the writer thread can't start. Errors writing the
// file later are disregarded: the run goes on, the trace is incomplete.
// After the first failed or short write nothing more is written, and a
// regular file is cut back to where the last whole write ended, so it
// stays whole events from the start.
bool startTrace(int fd, std::string* error);

// Stops tracing: returns once every event recorded before the call, the
// spans still open (closed now and marked unfinished; one inside another
// a nanosecond before it) and the closing `]` are in the file. Does nothing
// when no trace runs.
// REQUIRES: not called from inside an event call (a signal handler).
void stopTrace();

// Whether a stop writes the closing `]`.
enum class TraceFileEnd { kClosed, kLeftOpen };

// Stops tracing as the process ends at `endNanos` on the monotonic clock
// (platform/clock.h): the moment of a fault, say, which the stop follows.
// Spans still open are closed at that moment (never before their begin) and
// marked unfinished. kLeftOpen leaves the file without its `]`, as a run
// that ends without its wrap-up leaves it; what is there is whole events.
// REQUIRES: as stopTrace().
void stopTraceAt(std::int64_t endNanos, TraceFileEnd fileEnd);

// Stops tracing as the process exits with `status`: an `exit` instant with
// the status, then the stop at that moment. A process that calls exit()
// while a trace runs does this by itself, with kClosed. Does nothing when
// no trace runs.
// REQUIRES: as stopTrace().
void stopTraceForExit(int status, TraceFileEnd fileEnd);

// Stops tracing from the thread that reports a crash, as the process ends
// for a fatal signal that arrived at `signalNanos` (platform/clock.h): an
// `exit` instant then on the calling thread's track, with status 2 and
// `signalName`, the spans still open closed at that moment and marked
// unfinished, and the closing `]`. It takes no lock and joins no thread:
// a thread stopped anywhere, inside an event call included, holds it up
// not at all. The writer thread hands the file over between two writes;
// when it does not within a second (its write blocks, or the signal
// stopped it), the file stays as it is, whole events, and this returns.
// Does nothing when no trace runs, and waits as long for another thread
// that is stopping the trace.
void stopTraceAfterCrash(std::int64_t signalNanos, std::string_view signalName);

namespace internal {
extern std::atomic<bool> tracing;
// The writer thread's name. It records nothing of its own: its life would
// show as a span whose end comes after the trace stopped.
inline constexpr std::string_view kWriterThreadName = "trace-writer";
// For `atNanos`: the moment of the call.
inline constexpr std::int64_t kNow = INT64_MIN;
// Records one event ('B', 'E' or 'i') at `atNanos` and returns the number
// of the trace it went into, 0 when it was dropped: no trace runs, or
// `onlyInTrace` is not 0 and names another trace than the running one. An
// end with no span open on the thread in this trace is dropped too.
std::uint64_t record(char phase, std::string_view name, std::initializer_list<TraceArg> args,
                     std::uint64_t onlyInTrace, std::int64_t atNanos = kNow);
// For tests: the calling thread's next record calls `park` in the middle,
// with the record copied but not yet published, as a thread that a signal
// stops there would leave it.
void parkInsideNextRecord(void (*park)());
}  // namespace internal

// True while a trace runs. One relaxed load: an event recorded just as
// tracing stops is dropped, never half written.
inline bool tracing() { return internal::tracing.load(std::memory_order_relaxed); }

// Begins a span named `name` on the calling thread. Spans on one thread
// nest: end them innermost first, each with its begin's name. Prefer
// TraceSpan, which pairs them. The writer keeps up to 4096 spans open at
// once (in 256 KiB); a begin beyond that is dropped with its end.
inline void traceBegin(std::string_view name, std::initializer_list<TraceArg> args = {}) {
  if (tracing()) [[unlikely]]
    internal::record('B', name, args, 0);
}

// Ends the calling thread's innermost span, which must be named `name`,
// adding `args` to those of its begin. An end whose begin went into no
// running trace records nothing.
inline void traceEnd(std::string_view name, std::initializer_list<TraceArg> args = {}) {
  if (tracing()) [[unlikely]]
    internal::record('E', name, args, 0);
}

// A point in time on the calling thread's track: a panic, the end of the
// process.
inline void traceInstant(std::string_view name, std::initializer_list<TraceArg> args = {}) {
  if (tracing()) [[unlikely]]
    internal::record('i', name, args, 0);
}

// An instant at an earlier moment `atNanos` on the monotonic clock: a
// fault that a report follows, stamped when it happened.
inline void traceInstantAt(std::int64_t atNanos, std::string_view name,
                           std::initializer_list<TraceArg> args = {}) {
  if (tracing()) [[unlikely]]
    internal::record('i', name, args, 0, atNanos);
}

// Names the calling thread in traces, now and in any trace started later
// (the name is kept, at most kMaxThreadNameBytes, for the thread's life). A
// thread that records without a name shows under the name the system keeps
// for it. The system's own name (in stack dumps and debuggers) stays as it
// is.
void setTraceThreadName(std::string_view name);

// Places the calling thread's track among the others (the `thread_sort_index`
// metadata): readers that honour it order tracks by this number, lowest
// first, and tracks without one come first. Kept for the thread's life.
void setTraceThreadSortIndex(std::int64_t index);

// A span from construction to destruction (or endWith), on the constructing
// thread. It only ends what it began: a span that began before tracing
// started, or in an earlier trace, records no end.
// REQUIRES: `name` outlives the span; spans on a thread end innermost
// first, as scopes do.
class TraceSpan {
 public:
  explicit TraceSpan(std::string_view name, std::initializer_list<TraceArg> args = {}) {
    if (tracing()) [[unlikely]]
      begin(name, args);
  }
  ~TraceSpan() {
    if (trace_ != 0) [[unlikely]]
      end({});
  }
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

  // Ends the span now, adding `args` (a result known only at the end) to
  // those of its begin. The destructor then records nothing.
  void endWith(std::initializer_list<TraceArg> args) {
    if (trace_ != 0) end(args);
  }

 private:
  void begin(std::string_view name, std::initializer_list<TraceArg> args);
  void end(std::initializer_list<TraceArg> args);

  std::string_view name_;
  // The trace the begin went into; 0 once the end is recorded or when none
  // did.
  std::uint64_t trace_ = 0;
};

}  // namespace runner::trace

#endif  // RUNNER_TRACE_TRACER_H_
