#ifndef RUNNER_TRACE_TRACER_H_
#define RUNNER_TRACE_TRACER_H_

// The execution tracer: a timeline of what the runner's threads did, in
// the Trace Event Format (the JSON array form), which Perfetto UI,
// chrome://tracing and speedscope open. The file is a `[` followed by
// events separated by commas; the closing `]` comes when tracing stops,
// and the array form does without it, so a trace that a crash cut short
// still opens.
//
// Events are spans (begin and end, on the recording thread), instants and
// thread names. Timestamps are microseconds on the monotonic clock since
// tracing started. Each event is formatted on the recording thread without
// allocating, into a bounded buffer that a writer thread ("trace writer")
// streams to the file while the run proceeds.
//
// Every call here may come from any thread. While no trace runs, each event
// call costs one relaxed atomic load.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace runner::trace {

// A named value attached to an event ("args" in the file).
struct TraceArg {
  TraceArg(std::string_view k, std::int64_t n) : key(k), number(n), isText(false) {}
  TraceArg(std::string_view k, std::string_view t) : key(k), text(t), isText(true) {}

  std::string_view key;
  std::int64_t number = 0;
  std::string_view text;
  bool isText;
};

// Names, keys and text values longer than these are cut, at a character
// boundary, after this many bytes of their escaped form; a span's end is
// cut like its begin, so the two still match. At most kMaxArgs arguments
// are kept per event.
inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxKeyBytes = 64;
inline constexpr std::size_t kMaxTextBytes = 1024;
inline constexpr std::size_t kMaxArgs = 4;

// Starts tracing into `fd`, which stays the caller's: it must stay open
// until stopTrace() returns, and the caller closes it afterwards. Writes
// the opening `[` and the process's name. False with *error set when a
// trace already runs or the writer thread can't start. Errors writing the
// file later are disregarded: the run goes on, the trace is incomplete.
bool startTrace(int fd, std::string* error);

// Stops tracing: returns once every event recorded before the call, and
// the closing `]`, are in the file. Does nothing when no trace runs.
// REQUIRES: not called from inside an event call (a signal handler).
void stopTrace();

namespace internal {
extern std::atomic<bool> tracing;
// The writer thread's name. It records nothing of its own: its life would
// show as a span whose end comes after the trace stopped.
inline constexpr std::string_view kWriterThreadName = "trace-writer";
// Records one event ('B', 'E' or 'i') and returns the number of the trace
// it went into, 0 when it was dropped: no trace runs, or `onlyInTrace` is
// not 0 and names another trace than the running one.
std::uint64_t record(char phase, std::string_view name, std::initializer_list<TraceArg> args,
                     std::uint64_t onlyInTrace);
// Records the end of every span of the calling thread still open in
// `trace`, innermost first.
void endOpenSpans(std::uint64_t trace);
}  // namespace internal

// True while a trace runs. One relaxed load: an event recorded just as
// tracing stops is dropped, never half written.
inline bool tracing() { return internal::tracing.load(std::memory_order_relaxed); }

// Begins a span named `name` on the calling thread. Spans on one thread
// nest: end them innermost first, each with its begin's name. Prefer
// TraceSpan, which pairs them.
inline void traceBegin(std::string_view name, std::initializer_list<TraceArg> args = {}) {
  if (tracing()) [[unlikely]]
    internal::record('B', name, args, 0);
}

// Ends the calling thread's innermost span, which must be named `name`.
inline void traceEnd(std::string_view name) {
  if (tracing()) [[unlikely]]
    internal::record('E', name, {}, 0);
}

// A point in time on the calling thread's track: a panic, the end of the
// process.
inline void traceInstant(std::string_view name, std::initializer_list<TraceArg> args = {}) {
  if (tracing()) [[unlikely]]
    internal::record('i', name, args, 0);
}

// Names the calling thread in traces, now and in any trace started later
// (the name is kept, at most 63 bytes, for the thread's life). A thread
// that records without a name shows under the name the system keeps for
// it. The system's own name (in stack dumps and debuggers) stays as it is.
void setTraceThreadName(std::string_view name);

// A span from construction to destruction, on the constructing thread. It
// only ends what it began: a span that began before tracing started, or in
// an earlier trace, records no end. stopTrace() ends the spans that the
// stopping thread has open, so a span around the stop (the wrap-up's)
// still closes in the file. REQUIRES: `name` outlives the span; spans on a
// thread end innermost first, as scopes do.
class TraceSpan {
 public:
  explicit TraceSpan(std::string_view name, std::initializer_list<TraceArg> args = {}) {
    if (tracing()) [[unlikely]]
      begin(name, args);
  }
  ~TraceSpan() {
    if (open_) [[unlikely]]
      end();
  }
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

 private:
  friend void internal::endOpenSpans(std::uint64_t trace);

  void begin(std::string_view name, std::initializer_list<TraceArg> args);
  void end();

  std::string_view name_;
  // The trace the begin went into; 0 once the end is recorded or when none
  // did.
  std::uint64_t trace_ = 0;
  // The calling thread's spans form a stack through these.
  TraceSpan* outer_ = nullptr;
  bool open_ = false;
};

}  // namespace runner::trace

#endif  // RUNNER_TRACE_TRACER_H_
