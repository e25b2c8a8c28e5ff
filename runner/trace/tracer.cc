#include "runner/trace/tracer.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "runner/debugging/recorder_scope.h"
#include "runner/platform/clock.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/futex.h"
#include "runner/platform/thread_exit.h"
#include "runner/platform/thread_identity.h"
#include "runner/platform/thread_start.h"
#include "runner/text/unicode.h"
#include "runner/trace/thread_buffers.h"
#include "runner/trace/trace_json.h"

namespace runner::trace {

namespace internal {
std::atomic<bool> tracing{false};
}  // namespace internal

namespace {

using internal::ThreadBuffer;
using internal::ThreadBufferList;

// Recording threads copy raw records (a header, then the name's and the
// arguments' bytes as they are) into buffers of their own
// (thread_buffers.h); the writer thread turns them into JSON and writes
// them out. Escaping and number formatting thus cost the recording thread
// nothing, and it takes no lock: a thread stopped in the middle of a
// record, by a signal say, holds up no other thread and no ending of the
// trace. A recording thread that finds its buffer full waits for the
// writer, so memory stays bounded whatever the file's speed.
//
// The buffers are drained every kFlushInterval, so the file keeps up with
// a quiet run, and sooner whenever one has filled by half.
constexpr std::int64_t kFlushIntervalNanos = 100'000'000;
// Buffers made when the first trace starts, for the runner's threads; a
// thread beyond them adds one.
constexpr std::size_t kInitialBuffers = 16;
// How long an ending after a crash waits for the writer thread to hand the
// file over: it is then either at a write that does not finish (a pipe
// nobody reads) or stopped by the signal itself.
constexpr std::int64_t kCrashHandOverNanos = 1'000'000'000;

// The writer keeps each open span's begin record until its end comes: at
// most this many spans open at once, in this many bytes. A begin that finds
// no room is dropped, and so is its end.
constexpr std::size_t kMaxOpenSpans = 4096;
constexpr std::size_t kOpenSpanBytes = 256 * 1024;

// Phases of records that become metadata events.
constexpr char kThreadNamePhase = 'T';
constexpr char kThreadSortPhase = 'S';
constexpr char kProcessNamePhase = 'P';

struct RecordHeader {
  std::uint32_t size;  // the whole record; first, as a buffer entry's is
  char phase;
  std::uint8_t argCount;
  std::uint16_t nameSize;
  std::int32_t threadId;
  // A span's nesting level on its thread, for a begin and its end alike.
  std::uint32_t depth;
  std::int64_t nanos;  // since the trace's origin
};

struct ArgHeader {
  std::int64_t integer;
  double real;
  std::uint16_t keySize;
  std::uint16_t textSize;
  TraceArg::Kind kind;
};

constexpr std::size_t kMaxRecordBytes =
    sizeof(RecordHeader) + kMaxNameBytes +
    kMaxArgs * (sizeof(ArgHeader) + kMaxKeyBytes + kMaxTextBytes);
static_assert(kMaxRecordBytes <= internal::kRingBytes / 4);
static_assert(kMaxRecordBytes < kOpenSpanBytes / 16);
static_assert(kMaxNameBytes <= 0xFFFF && kMaxKeyBytes <= 0xFFFF && kMaxTextBytes <= 0xFFFF);

// The longest event in JSON: the fixed fields and every piece at its
// escaped limit, quoted. A span carries its begin's and its end's
// arguments.
constexpr std::size_t kMaxEventBytes =
    200 + (kMaxNameBytes + 2) + 2 * kMaxArgs * ((kMaxKeyBytes + 2) + (kMaxTextBytes + 2) + 32);
constexpr std::size_t kOutputBytes = 128 * 1024;
static_assert(kMaxEventBytes < kOutputBytes / 4);

struct ThreadState {
  int id;
  // The trace this thread has its buffer, its depth count and its name in;
  // anything else sends the next record the slow way.
  std::uint64_t readyIn;
  // The thread's buffer, kept across traces until the thread ends.
  ThreadBuffer* buffer;
  std::uint32_t depth;
  // The moment of the thread's latest begin or end in that trace; -1
  // before its first.
  std::int64_t lastEdgeNanos;
  bool hasName;
  bool hasSortIndex;
  std::uint8_t nameSize;
  std::int64_t sortIndex;
  // For tests: called once inside the next record, before it is published.
  void (*parkInRecord)();
  char name[kMaxThreadNameBytes];
};
static_assert(kMaxThreadNameBytes <= 255);

// Constant-initialised, so using it costs no guard or constructor call.
thread_local ThreadState self{};

int selfId() {
  if (self.id == 0) [[unlikely]]
    self.id = platform::currentThreadId();
  return self.id;
}

// memcpy, with short copies inline: names and keys are mostly a few dozen
// bytes, for which a call into the C library costs more than the copy.
inline char* copyBytes(char* to, const char* from, std::size_t size) {
  if (size <= 16) {
    if (size >= 8) {
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + size - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + size - 8, &tail, 8);
    } else {
      for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
    }
  } else if (size <= 32) {
    char head[16], tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + size - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + size - 16, tail, 16);
  } else {
    std::memcpy(to, from, size);
  }
  return to + size;
}

// A cut where the bytes as given allow: a cut inside a character would
// show a replacement character that the text never had.
inline std::size_t cutSize(std::string_view text, std::size_t maxBytes) {
  return text.size() <= maxBytes ? text.size() : utf8PrefixLength(text, maxBytes);
}

// Writes one record at `at`, which has room for kMaxRecordBytes, and
// returns its size. The sizes come first, so that the header is stored
// whole.
[[gnu::always_inline]] inline std::size_t encodeRecord(char* at, char phase, std::int64_t nanos,
                                                       std::string_view name, const TraceArg* args,
                                                       std::size_t givenArgs, std::uint32_t depth) {
  const std::size_t argCount = std::min(givenArgs, kMaxArgs);
  ArgHeader argHeaders[kMaxArgs];
  std::size_t size = sizeof(RecordHeader) + cutSize(name, kMaxNameBytes);
  for (std::size_t i = 0; i < argCount; ++i) {
    const TraceArg& arg = args[i];
    ArgHeader& argHeader = argHeaders[i];
    argHeader.integer = arg.integer;
    argHeader.real = arg.real;
    argHeader.kind = arg.kind;
    argHeader.keySize = static_cast<std::uint16_t>(cutSize(arg.key, kMaxKeyBytes));
    argHeader.textSize = static_cast<std::uint16_t>(
        arg.kind == TraceArg::Kind::kText ? cutSize(arg.text, kMaxTextBytes) : 0);
    size += sizeof argHeader + argHeader.keySize + argHeader.textSize;
  }
  // Built in place: a header put together on the stack and copied over
  // would be read back whole right after its fields were stored one by one,
  // which the processor cannot forward.
  const RecordHeader& header = *new (at) RecordHeader{
      .size = static_cast<std::uint32_t>(size),
      .phase = phase,
      .argCount = static_cast<std::uint8_t>(argCount),
      .nameSize = static_cast<std::uint16_t>(cutSize(name, kMaxNameBytes)),
      .threadId = selfId(),
      .depth = depth,
      .nanos = nanos,
  };
  char* p = copyBytes(at + sizeof header, name.data(), header.nameSize);
  for (std::size_t i = 0; i < argCount; ++i) {
    const TraceArg& arg = args[i];
    std::memcpy(p, &argHeaders[i], sizeof argHeaders[i]);
    p += sizeof argHeaders[i];
    p = copyBytes(p, arg.key.data(), argHeaders[i].keySize);
    p = copyBytes(p, arg.text.data(), argHeaders[i].textSize);
  }
  return size;
}

// For the records made outside the recording path: one copy of the code.
[[gnu::noinline]] std::size_t encodeColdRecord(char* at, char phase, std::int64_t nanos,
                                               std::string_view name, const TraceArg* args,
                                               std::size_t argCount) {
  return encodeRecord(at, phase, nanos, name, args, argCount, 0);
}

// A record as the writer reads it back.
struct RecordView {
  RecordHeader header;
  std::string_view name;
  const char* args;  // header.argCount of them
};

RecordView readRecord(const char* data) {
  RecordView view;
  std::memcpy(&view.header, data, sizeof view.header);
  view.name = {data + sizeof view.header, view.header.nameSize};
  view.args = view.name.data() + view.name.size();
  return view;
}

// Writes the arguments of one record, each after a comma or, for the first
// of the event, after the opening of "args".
void writeArgs(const RecordView& record, bool* first, FixedJson* out) {
  const char* p = record.args;
  for (std::size_t i = 0; i < record.header.argCount; ++i) {
    ArgHeader arg;
    std::memcpy(&arg, p, sizeof arg);
    p += sizeof arg;
    out->raw(*first ? ",\"args\":{" : ",");
    *first = false;
    out->string({p, arg.keySize}, kMaxKeyBytes);
    p += arg.keySize;
    out->raw(":");
    switch (arg.kind) {
      case TraceArg::Kind::kInteger:
        out->integer(arg.integer);
        break;
      case TraceArg::Kind::kReal:
        out->real(arg.real);
        break;
      case TraceArg::Kind::kText:
        out->string({p, arg.textSize}, kMaxTextBytes);
        p += arg.textSize;
        break;
    }
  }
}

// The session's life. Starting and a normal stop go one at a time under
// the lifecycle lock; an ending after a crash takes no lock, and the
// state's changes decide who ends the trace.
enum SessionState : int { kIdle, kRunning, kEnding };

// Who may touch the writer's state (the output, the open spans, the
// buffers' drained ends) and the file: the writer thread while it drains,
// or whoever ends the trace, once it has claimed them between two drains.
enum FileOwner : int { kWriterIdle, kWriterBusy, kClaimed };

class Session {
 public:
  bool start(int fd, std::string* error);
  void stop(std::int64_t endNanos, TraceFileEnd fileEnd);
  void stopAfterCrash(std::int64_t signalNanos, std::string_view signalName);
  std::uint64_t record(char phase, std::string_view name, std::initializer_list<TraceArg> args,
                       std::uint64_t onlyInTrace, std::int64_t atNanos);
  void recordThreadName();
  void recordThreadSortIndex();
  void leaveThread(ThreadBuffer* buffer);

 private:
  // The calling thread's buffer, depth count and name in `trace`; false
  // when no buffer could be had.
  bool joinTrace(std::uint64_t trace, std::int64_t nanos);
  // Copies one record into the calling thread's buffer; false when the
  // trace stopped while it waited for room.
  bool append(std::uint64_t trace, char phase, std::int64_t nanos, std::string_view name,
              std::initializer_list<TraceArg> args, std::uint32_t depth = 0);
  // The thread's name and sort index records.
  bool appendThread(std::uint64_t trace, std::int64_t nanos);
  void nudgeWriter();
  // Ends recording: later records are dropped, and a thread waiting for
  // room goes on.
  void stopRecording();
  // Takes the writer's state over from the writer thread, waiting for it to
  // finish a drain in progress until `deadline` at the latest.
  bool claimFile(std::int64_t deadline);
  // Drains every buffer of the trace: formats, and writes what filled the
  // output.
  void drainAll();
  // The end of the file, by whoever claimed it: everything recorded, then
  // the crash's mark when there is one, the open spans and the `]`.
  void finishFile(std::int64_t endNanos, bool closeArray, const char* crashMark);
  void releaseStorage();

  void writeLoop();
  static void handleEntry(void* session, const char* entry);
  void writeRecord(const RecordView& record);
  // Keeps a begin until its end comes.
  void keepOpenSpan(const char* data, const RecordView& begin);
  // The open span that `end` closes, or -1.
  std::ptrdiff_t findOpenSpan(const RecordView& end) const;
  std::int32_t openSpanThread(std::size_t index) const;
  // Tells the open span that holds open span `index` that a span inside it
  // ended at `endNanos`: the nearest one of its thread before it in the
  // list (`step` -1) or after it (`step` 1), if any.
  void noteInnerEnd(std::size_t index, std::ptrdiff_t step, std::int64_t endNanos);
  // Where a stop at `endNanos` closes open span `index`.
  std::int64_t unfinishedEnd(std::size_t index, std::int64_t endNanos) const;
  // Writes an open span as one complete event, ending at `endNanos` with
  // the arguments of `end`, or unfinished when `end` is null.
  void writeSpan(const RecordView& begin, std::int64_t endNanos, const RecordView* end);
  void writeEventStart(char phase, std::int64_t nanos, std::int32_t threadId);
  void makeRoomForEvent();
  void flushOutput();
  void writeToFile(std::string_view text);

  // Held for the whole of start and a normal stop, so that a second stop
  // waits for the first to complete the file.
  std::mutex lifecycle_;
  std::atomic<int> state_{kIdle};
  // The running trace's number, 0 while none runs: what records check.
  std::atomic<std::uint64_t> activeTrace_{0};
  std::atomic<std::int64_t> originNanos_{0};
  std::uint64_t trace_ = 0;
  ThreadBufferList buffers_;
  platform::ThreadExitCall threadExit_;

  // The writer thread sleeps on this word between drains; 1 asks for a
  // drain now.
  std::atomic<int> wake_{0};
  std::atomic<int> fileOwner_{kWriterIdle};
  platform::RunnerThread writer_;

  // The writer's state, see FileOwner.
  int fd_ = -1;
  int processId_ = 0;
  bool firstEvent_ = true;
  // Set by the first write that fails or falls short: nothing more goes to
  // the file, so what is there stays a prefix of the trace.
  bool writeFailed_ = false;
  // Where the last whole write ended in the file; -1 for a file without
  // offsets, a pipe.
  std::int64_t fileEnd_ = -1;
  std::unique_ptr<char[]> output_;
  FixedJson out_{nullptr, 0};
  // The begins of the open spans, in the order they were drained, packed
  // in openBytes_.
  struct OpenSpan {
    std::uint32_t offset;
    std::uint32_t size;
    // The latest end of a span written while this one was open, on its
    // thread and inside it; -1 for none.
    std::int64_t innerEnd;
  };
  std::unique_ptr<OpenSpan[]> openSpans_;
  std::size_t openCount_ = 0;
  std::unique_ptr<char[]> openBytes_;
  std::size_t openBytesUsed_ = 0;
};

Session& session() {
  // Never destroyed: a process that exits with a trace running keeps the
  // writer thread going while static objects are destroyed, and it must
  // not find its buffers gone.
  static Session* const s = new Session;
  return *s;
}

// A process that exits while a trace runs skips the wrap-up that would
// stop it: what was recorded still goes to the file, with the exit, and the
// file is closed, so that every reader opens it.
void stopAtExit(int status, void*) { stopTraceForExit(status, TraceFileEnd::kClosed); }

std::once_flag exitStopInstalled;

// A thread that ends gives its buffer back, once drained.
void threadEnded(void* buffer) { session().leaveThread(static_cast<ThreadBuffer*>(buffer)); }

bool Session::start(int fd, std::string* error) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  if (state_.load(std::memory_order_acquire) != kIdle) {
    *error = "tracing is already enabled";
    return false;
  }
  std::string exitError;
  if (!threadExit_.make(threadEnded, &exitError)) {
    *error = "cannot track the recording threads: " + exitError;
    return false;
  }
  buffers_.grow(kInitialBuffers);
  output_ = std::make_unique_for_overwrite<char[]>(kOutputBytes);
  openSpans_ = std::make_unique_for_overwrite<OpenSpan[]>(kMaxOpenSpans);
  openBytes_ = std::make_unique_for_overwrite<char[]>(kOpenSpanBytes);
  openCount_ = openBytesUsed_ = 0;
  fd_ = fd;
  processId_ = platform::currentProcessId();
  firstEvent_ = true;
  writeFailed_ = false;
  fileEnd_ = platform::fileOffset(fd);
  out_.reset(output_.get(), kOutputBytes);
  // Written at once: a trace cut short before the writer's first write
  // still opens as an empty array.
  writeToFile("[");
  originNanos_.store(platform::monotonicNanos(), std::memory_order_relaxed);
  char processName[kMaxRecordBytes];
  encodeColdRecord(processName, kProcessNamePhase, 0, platform::programName(), nullptr, 0);
  writeRecord(readRecord(processName));
  wake_.store(0, std::memory_order_relaxed);
  fileOwner_.store(kWriterIdle, std::memory_order_relaxed);
  const platform::ThreadSettings writer = {internal::kWriterThreadName, "the trace writer",
                                           platform::kSmallStack};
  if (!platform::startThread(
          writer,
          [this] {
            // Its waits for events to write are the tracer's, not the run's.
            platform::markRecorderThread();
            writeLoop();
          },
          &writer_, error)) {
    releaseStorage();
    return false;
  }
  // Registered after the statics that the run has built by now, so it runs
  // before their destructors.
  std::call_once(exitStopInstalled, [] { ::on_exit(stopAtExit, nullptr); });
  ++trace_;
  state_.store(kRunning, std::memory_order_release);
  activeTrace_.store(trace_, std::memory_order_release);
  internal::tracing.store(true, std::memory_order_relaxed);
  return true;
}

void Session::stopRecording() {
  internal::tracing.store(false, std::memory_order_relaxed);
  activeTrace_.store(0, std::memory_order_seq_cst);
  for (ThreadBuffer* buffer = buffers_.first(); buffer != nullptr; buffer = buffer->next()) {
    if (buffer->trace.load(std::memory_order_acquire) == trace_) buffer->wake();
  }
}

bool Session::claimFile(std::int64_t deadline) {
  for (;;) {
    int idle = kWriterIdle;
    if (fileOwner_.compare_exchange_strong(idle, kClaimed, std::memory_order_acq_rel)) return true;
    if (idle == kClaimed) return false;
    if (deadline == INT64_MAX) {
      platform::futexWait(&fileOwner_, kWriterBusy);
    } else if (!platform::futexWaitUntil(&fileOwner_, kWriterBusy, deadline)) {
      return false;
    }
  }
}

void Session::nudgeWriter() {
  if (wake_.exchange(1, std::memory_order_relaxed) == 0) platform::futexWakeOne(&wake_);
}

void Session::stop(std::int64_t endNanos, TraceFileEnd fileEnd) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  int running = kRunning;
  if (!state_.compare_exchange_strong(running, kEnding, std::memory_order_acq_rel)) return;
  stopRecording();
  claimFile(INT64_MAX);
  finishFile(endNanos, fileEnd == TraceFileEnd::kClosed, nullptr);
  nudgeWriter();
  writer_.join();
  releaseStorage();
  state_.store(kIdle, std::memory_order_release);
  platform::futexWakeAll(&state_);
}

void Session::stopAfterCrash(std::int64_t signalNanos, std::string_view signalName) {
  const std::int64_t deadline = platform::monotonicNanos() + kCrashHandOverNanos;
  int running = kRunning;
  if (!state_.compare_exchange_strong(running, kEnding, std::memory_order_acq_rel)) {
    // Another thread is ending the trace; it may finish before the process
    // ends, unless it is the one the signal stopped.
    while (state_.load(std::memory_order_acquire) == kEnding &&
           platform::futexWaitUntil(&state_, kEnding, deadline)) {
    }
    return;
  }
  stopRecording();
  // The writer thread is left where it is: it may be stuck, and the
  // process ends next.
  if (!claimFile(deadline)) return;
  const std::int64_t origin = originNanos_.load(std::memory_order_relaxed);
  const std::int64_t nanos = std::max<std::int64_t>(signalNanos - origin, 0);
  char mark[kMaxRecordBytes];
  const TraceArg args[] = {{"status", 2}, {"signal", signalName}};
  encodeColdRecord(mark, 'i', nanos, "exit", args, std::size(args));
  finishFile(signalNanos, /*closeArray=*/true, mark);
  nudgeWriter();
}

void Session::releaseStorage() {
  output_.reset();
  openSpans_.reset();
  openBytes_.reset();
  fd_ = -1;
}

bool Session::joinTrace(std::uint64_t trace, std::int64_t nanos) {
  ThreadBuffer* buffer = self.buffer;
  if (buffer == nullptr) {
    buffer = buffers_.take(selfId(), trace);
    if (buffer == nullptr) return false;
    self.buffer = buffer;
    threadExit_.setForThisThread(buffer);
  } else if (buffer->trace.load(std::memory_order_relaxed) != trace) {
    // Kept from an earlier trace, whose drains are over.
    buffer->resetFor(trace);
  } else if (self.readyIn != trace) {
    // A new name or sort index only.
    if (!appendThread(trace, nanos)) return false;
    self.readyIn = trace;
    return true;
  }
  self.depth = 0;
  self.lastEdgeNanos = -1;
  if (!appendThread(trace, nanos)) return false;
  self.readyIn = trace;
  return true;
}

bool Session::append(std::uint64_t trace, char phase, std::int64_t nanos, std::string_view name,
                     std::initializer_list<TraceArg> args, std::uint32_t depth) {
  ThreadBuffer* const buffer = self.buffer;
  char* at;
  while ((at = buffer->reserve(kMaxRecordBytes)) == nullptr) [[unlikely]] {
      nudgeWriter();
      buffer->waitForRoom(kMaxRecordBytes, activeTrace_, trace);
      if (activeTrace_.load(std::memory_order_relaxed) != trace) return false;
    }
  const std::size_t size = encodeRecord(at, phase, nanos, name, args.begin(), args.size(), depth);
  if (self.parkInRecord != nullptr) [[unlikely]] {
    void (*park)() = self.parkInRecord;
    self.parkInRecord = nullptr;
    park();
  }
  if (buffer->commit(size)) nudgeWriter();
  return true;
}

// The calling thread's name in traces. A thread that was given none is
// not one of the runner's threads, which are all named: the name the
// system has for it, copied into `scratch`.
std::string_view traceThreadName(char (&scratch)[kMaxThreadNameBytes]) {
  if (self.hasName) return {self.name, self.nameSize};
  return {scratch, platform::currentThreadName(scratch, sizeof scratch)};
}

bool Session::appendThread(std::uint64_t trace, std::int64_t nanos) {
  char scratch[kMaxThreadNameBytes];
  if (!append(trace, kThreadNamePhase, nanos, traceThreadName(scratch), {})) return false;
  return !self.hasSortIndex ||
         append(trace, kThreadSortPhase, nanos, {}, {{"sort_index", self.sortIndex}});
}

std::uint64_t Session::record(char phase, std::string_view name,
                              std::initializer_list<TraceArg> args, std::uint64_t onlyInTrace,
                              std::int64_t atNanos) {
  const std::uint64_t trace = activeTrace_.load(std::memory_order_acquire);
  if (trace == 0 || (onlyInTrace != 0 && onlyInTrace != trace)) return 0;
  const std::int64_t at = atNanos == internal::kNow ? platform::monotonicNanos() : atNanos;
  std::int64_t nanos = std::max<std::int64_t>(at - originNanos_.load(std::memory_order_relaxed), 0);
  if (self.readyIn != trace && !joinTrace(trace, nanos)) [[unlikely]]
    return 0;
  std::uint32_t depth = 0;
  if (phase == 'B') {
    depth = self.depth++;
  } else if (phase == 'E') {
    if (self.depth == 0) return 0;
    depth = --self.depth;
  }
  if (phase == 'B' || phase == 'E') {
    // Each begin and end of a thread's spans gets a moment of its own, in
    // their order: readers add ts and dur in floating point, where two
    // edges on one nanosecond come out either way round, and a span that
    // ends with the one it is in would end past it.
    nanos = std::max(nanos, self.lastEdgeNanos + 1);
    self.lastEdgeNanos = nanos;
  }
  return append(trace, phase, nanos, name, args, depth) ? trace : 0;
}

void Session::recordThreadName() {
  const std::uint64_t trace = activeTrace_.load(std::memory_order_acquire);
  if (trace == 0) return;
  joinTrace(trace,
            std::max<std::int64_t>(
                platform::monotonicNanos() - originNanos_.load(std::memory_order_relaxed), 0));
}

void Session::recordThreadSortIndex() {
  const std::uint64_t trace = activeTrace_.load(std::memory_order_acquire);
  if (trace == 0) return;
  const std::int64_t nanos = std::max<std::int64_t>(
      platform::monotonicNanos() - originNanos_.load(std::memory_order_relaxed), 0);
  // A thread new to this trace gets its name with it.
  if (self.readyIn != trace) {
    joinTrace(trace, nanos);
  } else {
    append(trace, kThreadSortPhase, nanos, {}, {{"sort_index", self.sortIndex}});
  }
}

void Session::leaveThread(ThreadBuffer* buffer) {
  self.buffer = nullptr;
  self.readyIn = 0;
  buffer->retired.store(true, std::memory_order_release);
  if (buffer->trace.load(std::memory_order_relaxed) ==
      activeTrace_.load(std::memory_order_relaxed)) {
    nudgeWriter();
  }
}

void Session::writeLoop() {
  for (;;) {
    platform::futexWaitUntil(&wake_, 0, platform::monotonicNanos() + kFlushIntervalNanos);
    wake_.store(0, std::memory_order_relaxed);
    int idle = kWriterIdle;
    // Claimed: whoever ends the trace writes the rest.
    if (!fileOwner_.compare_exchange_strong(idle, kWriterBusy, std::memory_order_acq_rel)) return;
    drainAll();
    fileOwner_.store(kWriterIdle, std::memory_order_release);
    platform::futexWakeAll(&fileOwner_);
  }
}

void Session::handleEntry(void* session, const char* entry) {
  auto* const draining = static_cast<Session*>(session);
  const RecordView record = readRecord(entry);
  if (record.header.phase == 'B') {
    draining->keepOpenSpan(entry, record);
  } else {
    draining->writeRecord(record);
  }
}

void Session::drainAll() {
  for (ThreadBuffer* buffer = buffers_.first(); buffer != nullptr; buffer = buffer->next()) {
    if (buffer->owner.load(std::memory_order_acquire) == 0) continue;
    // Read first: once it is set, the owner publishes nothing more.
    const bool retired = buffer->retired.load(std::memory_order_acquire);
    if (buffer->trace.load(std::memory_order_acquire) == trace_) buffer->drain(handleEntry, this);
    if (retired) ThreadBufferList::release(buffer);
  }
  flushOutput();
}

void Session::finishFile(std::int64_t endNanos, bool closeArray, const char* crashMark) {
  drainAll();
  const std::int64_t end =
      std::max<std::int64_t>(endNanos - originNanos_.load(std::memory_order_relaxed), 0);
  if (crashMark != nullptr) {
    // On the ending thread's track, which it may not have recorded on yet.
    const RecordView mark = readRecord(crashMark);
    if (self.readyIn != trace_) {
      char scratch[kMaxThreadNameBytes];
      char name[kMaxRecordBytes];
      encodeColdRecord(name, kThreadNamePhase, mark.header.nanos, traceThreadName(scratch), nullptr,
                       0);
      writeRecord(readRecord(name));
    }
    writeRecord(mark);
  }
  // Innermost first: on each thread a span's inner spans come before it,
  // as they do for spans that end. Across threads, the latest begun first.
  OpenSpan* const open = openSpans_.get();
  const char* const bytes = openBytes_.get();
  std::sort(open, open + openCount_, [bytes](const OpenSpan& a, const OpenSpan& b) {
    const RecordHeader first = readRecord(bytes + a.offset).header;
    const RecordHeader second = readRecord(bytes + b.offset).header;
    if (first.nanos != second.nanos) return first.nanos > second.nanos;
    return first.depth > second.depth;
  });
  for (std::size_t i = 0; i < openCount_; ++i) {
    const RecordView begin = readRecord(bytes + open[i].offset);
    const std::int64_t spanEnd = unfinishedEnd(i, end);
    writeSpan(begin, spanEnd, nullptr);
    // A span of no length can't end past the one it is in.
    if (spanEnd > begin.header.nanos) noteInnerEnd(i, 1, spanEnd);
  }
  openCount_ = 0;
  if (closeArray) {
    makeRoomForEvent();
    out_.raw("\n]\n");
  }
  flushOutput();
}

void Session::writeToFile(std::string_view text) {
  if (writeFailed_) return;
  int error = 0;
  if (platform::writeAllChecked(fd_, text, &error)) {
    fileEnd_ += static_cast<std::int64_t>(text.size());
    return;
  }
  // Errors are disregarded: the run goes on without a complete trace. A
  // full disk takes part of a write; what is cut off again ends the file
  // after a whole event, for readers that want whole events.
  writeFailed_ = true;
  if (fileEnd_ >= 0) platform::truncateFile(fd_, fileEnd_);
}

void Session::flushOutput() {
  writeToFile(out_.view());
  out_.reset(output_.get(), kOutputBytes);
}

void Session::makeRoomForEvent() {
  if (out_.room() < kMaxEventBytes) flushOutput();
}

void Session::writeEventStart(char phase, std::int64_t nanos, std::int32_t threadId) {
  makeRoomForEvent();
  out_.raw(firstEvent_ ? "\n{\"ts\":" : ",\n{\"ts\":");
  firstEvent_ = false;
  out_.micros(nanos);
  out_.raw(",\"pid\":");
  out_.integer(processId_);
  out_.raw(",\"tid\":");
  out_.integer(threadId);
  const char phaseField[] = {',', '"', 'p', 'h', '"', ':', '"', phase, '"'};
  out_.raw({phaseField, sizeof phaseField});
  // The DevTools panel reads a category on every event, and fails on one
  // without it; metadata has the one Chrome gives it.
  out_.raw(phase == 'M' ? ",\"cat\":\"__metadata\"" : ",\"cat\":\"runner\"");
}

void Session::writeRecord(const RecordView& record) {
  const RecordHeader& header = record.header;
  bool firstArg = true;
  switch (header.phase) {
    case 'E': {
      const std::ptrdiff_t open = findOpenSpan(record);
      // Its begin found no room.
      if (open < 0) return;
      const OpenSpan span = openSpans_[static_cast<std::size_t>(open)];
      writeSpan(readRecord(openBytes_.get() + span.offset), header.nanos, &record);
      // A thread's open spans are listed in the order they began.
      noteInnerEnd(static_cast<std::size_t>(open), -1, header.nanos);
      std::memmove(&openSpans_[static_cast<std::size_t>(open)],
                   &openSpans_[static_cast<std::size_t>(open) + 1],
                   (openCount_ - static_cast<std::size_t>(open) - 1) * sizeof(OpenSpan));
      --openCount_;
      if (openCount_ == 0) openBytesUsed_ = 0;
      return;
    }
    case 'i':
      // The Chrome trace engine and its DevTools panel show instants
      // spelled "I" only; speedscope reads none.
      writeEventStart('I', header.nanos, header.threadId);
      // Instants belong to their thread's track.
      out_.raw(",\"s\":\"t\",\"name\":");
      out_.string(record.name, kMaxNameBytes);
      writeArgs(record, &firstArg, &out_);
      out_.raw(firstArg ? "}" : "}}");
      return;
    case kThreadSortPhase:
      writeEventStart('M', header.nanos, header.threadId);
      out_.raw(",\"name\":\"thread_sort_index\"");
      writeArgs(record, &firstArg, &out_);
      out_.raw("}}");
      return;
    default:
      writeEventStart('M', header.nanos, header.threadId);
      if (header.phase == kThreadNamePhase) {
        // The limit a thread name is documented to keep, as readers show it.
        out_.raw(",\"name\":\"thread_name\",\"args\":{\"name\":");
        out_.string(record.name, kMaxThreadNameBytes);
      } else {
        out_.raw(",\"name\":\"process_name\",\"args\":{\"name\":");
        out_.string(record.name, kMaxTextBytes);
      }
      out_.raw("}}");
      return;
  }
}

void Session::keepOpenSpan(const char* data, const RecordView& begin) {
  const std::size_t size = begin.header.size;
  if (openBytesUsed_ + size > kOpenSpanBytes) {
    // Pack the spans still open, which ends may have left gaps between.
    std::size_t used = 0;
    for (std::size_t i = 0; i < openCount_; ++i) {
      std::memmove(openBytes_.get() + used, openBytes_.get() + openSpans_[i].offset,
                   openSpans_[i].size);
      openSpans_[i].offset = static_cast<std::uint32_t>(used);
      used += openSpans_[i].size;
    }
    openBytesUsed_ = used;
  }
  if (openCount_ == kMaxOpenSpans || openBytesUsed_ + size > kOpenSpanBytes) return;
  std::memcpy(openBytes_.get() + openBytesUsed_, data, size);
  openSpans_[openCount_++] = {static_cast<std::uint32_t>(openBytesUsed_),
                              static_cast<std::uint32_t>(size), -1};
  openBytesUsed_ += size;
}

std::ptrdiff_t Session::findOpenSpan(const RecordView& end) const {
  // The innermost spans are the newest: the search is short.
  for (std::size_t i = openCount_; i-- > 0;) {
    RecordHeader header;
    std::memcpy(&header, openBytes_.get() + openSpans_[i].offset, sizeof header);
    if (header.threadId == end.header.threadId && header.depth == end.header.depth) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

std::int32_t Session::openSpanThread(std::size_t index) const {
  RecordHeader header;
  std::memcpy(&header, openBytes_.get() + openSpans_[index].offset, sizeof header);
  return header.threadId;
}

void Session::noteInnerEnd(std::size_t index, std::ptrdiff_t step, std::int64_t endNanos) {
  const std::int32_t thread = openSpanThread(index);
  for (auto i = static_cast<std::ptrdiff_t>(index) + step;
       i >= 0 && i < static_cast<std::ptrdiff_t>(openCount_); i += step) {
    OpenSpan& holder = openSpans_[static_cast<std::size_t>(i)];
    if (openSpanThread(static_cast<std::size_t>(i)) == thread) {
      holder.innerEnd = std::max(holder.innerEnd, endNanos);
      return;
    }
  }
}

std::int64_t Session::unfinishedEnd(std::size_t index, std::int64_t endNanos) const {
  // At the stop's moment, each span a nanosecond before the one it is in:
  // readers add ts and dur in floating point, where two spans that end on
  // one nanosecond can come out with the inner one a rounding step past
  // its outer one, which they then leave out. Never before its begin, and
  // after what ended inside it: on another thread than the one that
  // faulted, a span can end between the fault and the stop.
  const RecordHeader begin = readRecord(openBytes_.get() + openSpans_[index].offset).header;
  std::int64_t end = std::max(endNanos - begin.depth, begin.nanos);
  const std::int64_t innerEnd = openSpans_[index].innerEnd;
  if (innerEnd >= 0) end = std::max(end, innerEnd + 1);
  return end;
}

void Session::writeSpan(const RecordView& begin, std::int64_t endNanos, const RecordView* end) {
  writeEventStart('X', begin.header.nanos, begin.header.threadId);
  out_.raw(",\"dur\":");
  out_.micros(std::max<std::int64_t>(endNanos - begin.header.nanos, 0));
  out_.raw(",\"name\":");
  out_.string(begin.name, kMaxNameBytes);
  bool firstArg = true;
  writeArgs(begin, &firstArg, &out_);
  if (end != nullptr) {
    writeArgs(*end, &firstArg, &out_);
  } else {
    out_.raw(firstArg ? ",\"args\":{\"unfinished\":true" : ",\"unfinished\":true");
    firstArg = false;
  }
  out_.raw(firstArg ? "}" : "}}");
}

}  // namespace

bool startTrace(int fd, std::string* error) { return session().start(fd, error); }

void stopTrace() { session().stop(platform::monotonicNanos(), TraceFileEnd::kClosed); }

void stopTraceAt(std::int64_t endNanos, TraceFileEnd fileEnd) { session().stop(endNanos, fileEnd); }

void stopTraceForExit(int status, TraceFileEnd fileEnd) {
  if (!tracing()) return;
  const std::int64_t now = platform::monotonicNanos();
  internal::record('i', "exit", {{"status", status}}, 0, now);
  stopTraceAt(now, fileEnd);
}

void stopTraceAfterCrash(std::int64_t signalNanos, std::string_view signalName) {
  session().stopAfterCrash(signalNanos, signalName);
}

void setTraceThreadName(std::string_view name) {
  const std::size_t size = utf8PrefixLength(name, kMaxThreadNameBytes);
  std::memcpy(self.name, name.data(), size);
  self.nameSize = static_cast<std::uint8_t>(size);
  self.hasName = true;
  // The next record, or this call, writes the name into the running trace.
  self.readyIn = 0;
  if (tracing()) session().recordThreadName();
}

void setTraceThreadSortIndex(std::int64_t index) {
  self.sortIndex = index;
  self.hasSortIndex = true;
  if (tracing()) session().recordThreadSortIndex();
}

void TraceSpan::begin(std::string_view name, std::initializer_list<TraceArg> args) {
  trace_ = internal::record('B', name, args, 0);
  name_ = name;
}

void TraceSpan::end(std::initializer_list<TraceArg> args) {
  const std::uint64_t trace = trace_;
  trace_ = 0;
  internal::record('E', name_, args, trace);
}

namespace internal {

std::uint64_t record(char phase, std::string_view name, std::initializer_list<TraceArg> args,
                     std::uint64_t onlyInTrace, std::int64_t atNanos) {
  return session().record(phase, name, args, onlyInTrace, atNanos);
}

void parkInsideNextRecord(void (*park)()) { self.parkInRecord = park; }

}  // namespace internal

}  // namespace runner::trace
