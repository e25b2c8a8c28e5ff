#include "runner/trace/tracer.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "runner/platform/clock.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/thread_identity.h"
#include "runner/platform/thread_start.h"
#include "runner/text/unicode.h"
#include "runner/trace/trace_json.h"

namespace runner::trace {

namespace internal {
std::atomic<bool> tracing{false};
}  // namespace internal

namespace {

// Recording threads copy raw records (a header, then the name's and the
// arguments' bytes as they are) into a ring of chunks; the writer thread
// turns full chunks into JSON and writes them out. Escaping and number
// formatting thus cost the recording thread nothing. A recording thread
// that finds every chunk full waits for the writer, so memory stays bounded
// whatever the file's speed. All storage is allocated when tracing starts:
// the benchmark phase counts the allocations of every thread.
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kChunkCount = 8;
// A partly filled chunk goes out after this long, so the file keeps up with
// a quiet run.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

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
  std::uint32_t size;  // the whole record
  char phase;
  std::uint8_t argCount;
  std::uint16_t nameSize;
  std::int32_t threadId;
  // A span's nesting level on its thread, for a begin and its end alike;
  // the number for a sort-index record.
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
static_assert(kMaxRecordBytes < kChunkBytes / 4);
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
  // The trace whose file holds this thread's name already.
  std::uint64_t namedIn;
  // The trace that `depth` counts the open spans of.
  std::uint64_t depthIn;
  std::uint32_t depth;
  bool hasName;
  bool hasSortIndex;
  std::uint8_t nameSize;
  std::int64_t sortIndex;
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

// memcpy, but an empty view's data may be null.
char* copyBytes(char* to, const char* from, std::size_t size) {
  if (size > 0) std::memcpy(to, from, size);
  return to + size;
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

// How the writer ends the file when tracing stops.
struct StopRequest {
  std::int64_t endNanos;  // since the origin
  bool closeArray;
};

class Session {
 public:
  bool start(int fd, std::string* error);
  void stop(std::int64_t endNanos, TraceFileEnd fileEnd);
  std::uint64_t record(char phase, std::string_view name, std::initializer_list<TraceArg> args,
                       std::uint64_t onlyInTrace, std::int64_t atNanos);
  void recordThreadName();
  void recordThreadSortIndex();

 private:
  char* chunk(std::uint64_t number) {
    return storage_.get() + (number % kChunkCount) * kChunkBytes;
  }
  std::size_t& chunkSize(std::uint64_t number) { return sizes_[number % kChunkCount]; }
  // Makes room for one record in the chunk being filled; false when the
  // trace stopped while waiting for it.
  bool reserve(std::unique_lock<std::mutex>& lock);
  // Copies a record into the chunk being filled. REQUIRES: reserve().
  void appendLocked(char phase, std::int64_t nanos, std::string_view name,
                    std::initializer_list<TraceArg> args, std::uint32_t depth = 0);
  // The thread's name and sort index, when this trace lacks them.
  bool appendThreadLocked(std::unique_lock<std::mutex>& lock, std::int64_t nanos);

  void writeLoop();
  // Formats the records of one chunk into the output and writes them.
  void writeChunk(const char* data, std::size_t size);
  void writeRecord(const RecordView& record);
  // Keeps a begin until its end comes.
  void keepOpenSpan(const char* data, const RecordView& begin);
  // The open span that `end` closes, or -1.
  std::ptrdiff_t findOpenSpan(const RecordView& end) const;
  // Writes an open span as one complete event, ending at `endNanos` with
  // the arguments of `end`, or unfinished when `end` is null.
  void writeSpan(const RecordView& begin, std::int64_t endNanos, const RecordView* end);
  void writeEventStart(char phase, std::int64_t nanos, std::int32_t threadId);
  void finishFile();
  void makeRoomForEvent();
  void flushOutput();
  void writeToFile(std::string_view text);

  // Held for the whole of start and stop, so that a second stop waits for
  // the first to complete the file.
  std::mutex lifecycle_;

  std::mutex mutex_;
  std::condition_variable spaceFreed_;
  std::condition_variable work_;
  bool running_ = false;
  bool stopping_ = false;
  StopRequest stop_ = {};
  std::uint64_t trace_ = 0;
  std::int64_t originNanos_ = 0;
  std::unique_ptr<char[]> storage_;
  std::size_t sizes_[kChunkCount] = {};
  // Chunks with numbers in [written_, filling_) are full and wait for the
  // writer; filling_ is being filled.
  std::uint64_t filling_ = 0;
  std::uint64_t written_ = 0;
  platform::RunnerThread writer_;

  // The writer thread's alone while it runs.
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
  // The begins of the open spans, oldest first, packed in openBytes_.
  struct OpenSpan {
    std::uint32_t offset;
    std::uint32_t size;
  };
  std::unique_ptr<OpenSpan[]> openSpans_;
  std::size_t openCount_ = 0;
  std::unique_ptr<char[]> openBytes_;
  std::size_t openBytesUsed_ = 0;
};

Session& session() {
  // Never destroyed: a process that exits with a trace running keeps the
  // writer thread going while static objects are destroyed, and it must
  // not find its buffer gone.
  static Session* const s = new Session;
  return *s;
}

// A process that exits while a trace runs skips the wrap-up that would
// stop it: what was recorded still goes to the file, with the exit.
void stopAtExit(int status, void*) {
  if (!tracing()) return;
  const std::int64_t now = platform::monotonicNanos();
  internal::record('i', "exit", {{"status", status}}, 0, now);
  stopTraceAt(now, TraceFileEnd::kLeftOpen);
}

std::once_flag exitStopInstalled;

bool Session::start(int fd, std::string* error) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_) {
    *error = "tracing is already enabled";
    return false;
  }
  storage_ = std::make_unique_for_overwrite<char[]>(kChunkCount * kChunkBytes);
  output_ = std::make_unique_for_overwrite<char[]>(kOutputBytes);
  openSpans_ = std::make_unique_for_overwrite<OpenSpan[]>(kMaxOpenSpans);
  openBytes_ = std::make_unique_for_overwrite<char[]>(kOpenSpanBytes);
  openCount_ = openBytesUsed_ = 0;
  for (std::size_t& size : sizes_) size = 0;
  filling_ = written_ = 0;
  fd_ = fd;
  processId_ = platform::currentProcessId();
  firstEvent_ = true;
  writeFailed_ = false;
  fileEnd_ = platform::fileOffset(fd);
  out_.reset(output_.get(), kOutputBytes);
  stopping_ = false;
  // Written at once: a trace cut short before the writer's first write
  // still opens as an empty array.
  writeToFile("[");
  originNanos_ = platform::monotonicNanos();
  appendLocked(kProcessNamePhase, 0, platform::programName(), {});
  const platform::ThreadSettings writer = {internal::kWriterThreadName, "the trace writer",
                                           platform::kSmallStack};
  if (!platform::startThread(
          writer, [this] { writeLoop(); }, &writer_, error)) {
    storage_.reset();
    output_.reset();
    openSpans_.reset();
    openBytes_.reset();
    return false;
  }
  // Registered after the statics that the run has built by now, so it runs
  // before their destructors.
  std::call_once(exitStopInstalled, [] { ::on_exit(stopAtExit, nullptr); });
  ++trace_;
  running_ = true;
  internal::tracing.store(true, std::memory_order_relaxed);
  return true;
}

void Session::stop(std::int64_t endNanos, TraceFileEnd fileEnd) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
    internal::tracing.store(false, std::memory_order_relaxed);
    stopping_ = true;
    stop_.endNanos = std::max<std::int64_t>(endNanos - originNanos_, 0);
    stop_.closeArray = fileEnd == TraceFileEnd::kClosed;
  }
  work_.notify_all();
  spaceFreed_.notify_all();
  writer_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  storage_.reset();
  output_.reset();
  openSpans_.reset();
  openBytes_.reset();
  stopping_ = false;
  fd_ = -1;
}

bool Session::reserve(std::unique_lock<std::mutex>& lock) {
  while (kChunkBytes - chunkSize(filling_) < kMaxRecordBytes) {
    if (filling_ + 1 - written_ < kChunkCount) {
      ++filling_;
      chunkSize(filling_) = 0;
      work_.notify_one();
      continue;
    }
    spaceFreed_.wait(lock);
    if (!running_) return false;
  }
  return true;
}

void Session::appendLocked(char phase, std::int64_t nanos, std::string_view name,
                           std::initializer_list<TraceArg> args, std::uint32_t depth) {
  char* const start = chunk(filling_) + chunkSize(filling_);
  char* p = start + sizeof(RecordHeader);
  RecordHeader header;
  header.phase = phase;
  header.argCount = static_cast<std::uint8_t>(std::min(args.size(), kMaxArgs));
  // Cut where the bytes as given allow: a cut inside a character would show
  // a replacement character that the name never had.
  header.nameSize = static_cast<std::uint16_t>(utf8PrefixLength(name, kMaxNameBytes));
  header.threadId = selfId();
  header.depth = depth;
  header.nanos = nanos;
  p = copyBytes(p, name.data(), header.nameSize);
  for (std::size_t i = 0; i < header.argCount; ++i) {
    const TraceArg& arg = args.begin()[i];
    ArgHeader argHeader;
    argHeader.integer = arg.integer;
    argHeader.real = arg.real;
    argHeader.kind = arg.kind;
    argHeader.keySize = static_cast<std::uint16_t>(utf8PrefixLength(arg.key, kMaxKeyBytes));
    argHeader.textSize = static_cast<std::uint16_t>(
        arg.kind == TraceArg::Kind::kText ? utf8PrefixLength(arg.text, kMaxTextBytes) : 0);
    std::memcpy(p, &argHeader, sizeof argHeader);
    p += sizeof argHeader;
    p = copyBytes(p, arg.key.data(), argHeader.keySize);
    p = copyBytes(p, arg.text.data(), argHeader.textSize);
  }
  header.size = static_cast<std::uint32_t>(p - start);
  std::memcpy(start, &header, sizeof header);
  chunkSize(filling_) += header.size;
}

bool Session::appendThreadLocked(std::unique_lock<std::mutex>& lock, std::int64_t nanos) {
  if (!reserve(lock)) return false;
  if (self.hasName) {
    appendLocked(kThreadNamePhase, nanos, {self.name, self.nameSize}, {});
  } else {
    // Not one of the runner's threads, which are all named: the name the
    // system has for it.
    char name[kMaxThreadNameBytes];
    appendLocked(kThreadNamePhase, nanos, {name, platform::currentThreadName(name, sizeof name)},
                 {});
  }
  if (self.hasSortIndex) {
    if (!reserve(lock)) return false;
    appendLocked(kThreadSortPhase, nanos, {}, {{"sort_index", self.sortIndex}});
  }
  self.namedIn = trace_;
  return true;
}

std::uint64_t Session::record(char phase, std::string_view name,
                              std::initializer_list<TraceArg> args, std::uint64_t onlyInTrace,
                              std::int64_t atNanos) {
  const std::int64_t at = atNanos == internal::kNow ? platform::monotonicNanos() : atNanos;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || (onlyInTrace != 0 && onlyInTrace != trace_)) return 0;
  if (self.depthIn != trace_) {
    self.depthIn = trace_;
    self.depth = 0;
  }
  std::uint32_t depth = 0;
  if (phase == 'B') {
    depth = self.depth++;
  } else if (phase == 'E') {
    if (self.depth == 0) return 0;
    depth = --self.depth;
  }
  // The origin is read under the lock: a trace that started while this
  // thread waited has a later one.
  const std::int64_t nanos = std::max<std::int64_t>(at - originNanos_, 0);
  if (self.namedIn != trace_ && !appendThreadLocked(lock, nanos)) [[unlikely]]
    return 0;
  if (!reserve(lock)) return 0;
  appendLocked(phase, nanos, name, args, depth);
  return trace_;
}

void Session::recordThreadName() {
  const std::int64_t now = platform::monotonicNanos();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return;
  appendThreadLocked(lock, std::max<std::int64_t>(now - originNanos_, 0));
}

void Session::recordThreadSortIndex() {
  const std::int64_t now = platform::monotonicNanos();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return;
  const std::int64_t nanos = std::max<std::int64_t>(now - originNanos_, 0);
  // A thread not named in this trace yet gets both at once.
  if (self.namedIn != trace_) {
    appendThreadLocked(lock, nanos);
  } else if (reserve(lock)) {
    appendLocked(kThreadSortPhase, nanos, {}, {{"sort_index", self.sortIndex}});
  }
}

void Session::writeLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (written_ == filling_) {
      if (stopping_) break;
      work_.wait_for(lock, kFlushInterval, [this] { return written_ != filling_ || stopping_; });
      if (written_ == filling_ && !stopping_ && chunkSize(filling_) > 0) {
        // Quiet for a while: hand over the partial chunk. The ring has a
        // free chunk to fill next, as none waits for the writer.
        ++filling_;
        chunkSize(filling_) = 0;
      }
      continue;
    }
    const char* data = chunk(written_);
    const std::size_t size = chunkSize(written_);
    lock.unlock();
    writeChunk(data, size);
    lock.lock();
    ++written_;
    spaceFreed_.notify_all();
  }
  // Stopping: nothing more is appended, and only the chunk being filled is
  // left.
  const char* data = chunk(filling_);
  const std::size_t size = chunkSize(filling_);
  lock.unlock();
  writeChunk(data, size);
  finishFile();
}

void Session::finishFile() {
  // Innermost first: on each thread a span's inner spans come before it,
  // as they do for spans that end.
  for (std::size_t i = openCount_; i-- > 0;) {
    writeSpan(readRecord(openBytes_.get() + openSpans_[i].offset), stop_.endNanos, nullptr);
  }
  openCount_ = 0;
  if (stop_.closeArray) {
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
}

void Session::writeChunk(const char* data, std::size_t size) {
  for (std::size_t offset = 0; offset < size;) {
    const RecordView record = readRecord(data + offset);
    if (record.header.phase == 'B') {
      keepOpenSpan(data + offset, record);
    } else {
      writeRecord(record);
    }
    offset += record.header.size;
  }
  flushOutput();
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
      std::memmove(&openSpans_[static_cast<std::size_t>(open)],
                   &openSpans_[static_cast<std::size_t>(open) + 1],
                   (openCount_ - static_cast<std::size_t>(open) - 1) * sizeof(OpenSpan));
      --openCount_;
      if (openCount_ == 0) openBytesUsed_ = 0;
      return;
    }
    case 'i':
      writeEventStart('i', header.nanos, header.threadId);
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
                              static_cast<std::uint32_t>(size)};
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

void setTraceThreadName(std::string_view name) {
  const std::size_t size = utf8PrefixLength(name, kMaxThreadNameBytes);
  std::memcpy(self.name, name.data(), size);
  self.nameSize = static_cast<std::uint8_t>(size);
  self.hasName = true;
  self.namedIn = 0;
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

}  // namespace internal

}  // namespace runner::trace
