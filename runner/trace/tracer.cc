#include "runner/trace/tracer.h"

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
// a quiet run, and a crash that skips stopTrace loses little.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

constexpr std::size_t kMaxThreadNameBytes = 63;

// Phases of records that become metadata events.
constexpr char kThreadNamePhase = 'T';
constexpr char kProcessNamePhase = 'P';

struct RecordHeader {
  std::uint32_t size;  // the whole record
  char phase;
  std::uint8_t argCount;
  std::uint16_t nameSize;
  std::int32_t threadId;
  std::int64_t nanos;  // since the trace's origin
};

struct ArgHeader {
  std::int64_t number;
  std::uint16_t keySize;
  std::uint16_t textSize;
  bool isText;
};

// Each piece is cut to the bytes its escaped form may keep: escaping
// never shortens text, so the cut loses nothing that would show.
constexpr std::size_t kMaxRecordBytes =
    sizeof(RecordHeader) + kMaxNameBytes +
    kMaxArgs * (sizeof(ArgHeader) + kMaxKeyBytes + kMaxTextBytes);
static_assert(kMaxRecordBytes < kChunkBytes / 4);
static_assert(kMaxNameBytes <= 0xFFFF && kMaxKeyBytes <= 0xFFFF && kMaxTextBytes <= 0xFFFF);

// The longest event in JSON: the fixed fields and every piece at its
// escaped limit, quoted.
constexpr std::size_t kMaxEventBytes =
    160 + (kMaxNameBytes + 2) + kMaxArgs * ((kMaxKeyBytes + 2) + (kMaxTextBytes + 2) + 2);
constexpr std::size_t kOutputBytes = 128 * 1024;

struct ThreadState {
  int id;
  // The trace whose file holds this thread's name already.
  std::uint64_t namedIn;
  bool hasName;
  std::uint8_t nameSize;
  char name[kMaxThreadNameBytes];
};
static_assert(kMaxThreadNameBytes <= 255);

// Constant-initialised, so using it costs no guard or constructor call.
thread_local ThreadState self{};
// The calling thread's innermost open TraceSpan.
constinit thread_local TraceSpan* innermostSpan = nullptr;

int selfId() {
  if (self.id == 0) [[unlikely]]
    self.id = platform::currentThreadId();
  return self.id;
}

class Session {
 public:
  bool start(int fd, std::string* error);
  void stop();
  std::uint64_t record(char phase, std::string_view name, std::initializer_list<TraceArg> args,
                       std::uint64_t onlyInTrace);
  void recordThreadName();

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
                    std::initializer_list<TraceArg> args);
  void appendThreadNameLocked(std::int64_t nanos);

  void writeLoop();
  // Formats the records of one chunk into the output and writes them.
  void writeChunk(const char* data, std::size_t size);
  void flushOutput();

  // Held for the whole of start and stop, so that a second stop waits for
  // the first to complete the file.
  std::mutex lifecycle_;

  std::mutex mutex_;
  std::condition_variable spaceFreed_;
  std::condition_variable work_;
  bool running_ = false;
  bool stopping_ = false;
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
  std::unique_ptr<char[]> output_;
  std::size_t outputSize_ = 0;
};

Session& session() {
  // Never destroyed: a process that exits with a trace running (an early
  // exit skips the wrap-up) keeps the writer thread going while static
  // objects are destroyed, and it must not find its buffer gone.
  static Session* const s = new Session;
  return *s;
}

bool Session::start(int fd, std::string* error) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_) {
    *error = "tracing is already enabled";
    return false;
  }
  storage_ = std::make_unique_for_overwrite<char[]>(kChunkCount * kChunkBytes);
  output_ = std::make_unique_for_overwrite<char[]>(kOutputBytes);
  for (std::size_t& size : sizes_) size = 0;
  filling_ = written_ = 0;
  fd_ = fd;
  processId_ = platform::currentProcessId();
  firstEvent_ = true;
  outputSize_ = 0;
  stopping_ = false;
  // Written at once: a trace cut short before the writer's first write
  // still opens as an empty array.
  platform::writeAll(fd, "[");
  originNanos_ = platform::monotonicNanos();
  appendLocked(kProcessNamePhase, 0, platform::programName(), {});
  const platform::ThreadSettings writer = {internal::kWriterThreadName, "the trace writer",
                                           platform::kSmallStack};
  if (!platform::startThread(
          writer, [this] { writeLoop(); }, &writer_, error)) {
    storage_.reset();
    output_.reset();
    return false;
  }
  ++trace_;
  running_ = true;
  internal::tracing.store(true, std::memory_order_relaxed);
  return true;
}

void Session::stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  std::uint64_t trace;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    trace = trace_;
  }
  internal::endOpenSpans(trace);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    internal::tracing.store(false, std::memory_order_relaxed);
    stopping_ = true;
  }
  work_.notify_all();
  spaceFreed_.notify_all();
  writer_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  storage_.reset();
  output_.reset();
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

// memcpy, but an empty view's data may be null.
char* copyBytes(char* to, const char* from, std::size_t size) {
  if (size > 0) std::memcpy(to, from, size);
  return to + size;
}

void Session::appendLocked(char phase, std::int64_t nanos, std::string_view name,
                           std::initializer_list<TraceArg> args) {
  char* const start = chunk(filling_) + chunkSize(filling_);
  char* p = start + sizeof(RecordHeader);
  RecordHeader header;
  header.phase = phase;
  header.argCount = static_cast<std::uint8_t>(std::min(args.size(), kMaxArgs));
  header.nameSize = static_cast<std::uint16_t>(std::min(name.size(), kMaxNameBytes));
  header.threadId = selfId();
  header.nanos = nanos;
  p = copyBytes(p, name.data(), header.nameSize);
  for (std::size_t i = 0; i < header.argCount; ++i) {
    const TraceArg& arg = args.begin()[i];
    ArgHeader argHeader;
    argHeader.number = arg.number;
    argHeader.isText = arg.isText;
    argHeader.keySize = static_cast<std::uint16_t>(std::min(arg.key.size(), kMaxKeyBytes));
    argHeader.textSize =
        static_cast<std::uint16_t>(arg.isText ? std::min(arg.text.size(), kMaxTextBytes) : 0);
    std::memcpy(p, &argHeader, sizeof argHeader);
    p += sizeof argHeader;
    p = copyBytes(p, arg.key.data(), argHeader.keySize);
    p = copyBytes(p, arg.text.data(), argHeader.textSize);
  }
  header.size = static_cast<std::uint32_t>(p - start);
  std::memcpy(start, &header, sizeof header);
  chunkSize(filling_) += header.size;
}

void Session::appendThreadNameLocked(std::int64_t nanos) {
  if (self.hasName) {
    appendLocked(kThreadNamePhase, nanos, {self.name, self.nameSize}, {});
  } else {
    // Not one of the runner's threads, which are all named: the name the
    // system has for it.
    char name[kMaxThreadNameBytes];
    appendLocked(kThreadNamePhase, nanos, {name, platform::currentThreadName(name, sizeof name)},
                 {});
  }
  self.namedIn = trace_;
}

std::uint64_t Session::record(char phase, std::string_view name,
                              std::initializer_list<TraceArg> args, std::uint64_t onlyInTrace) {
  const std::int64_t now = platform::monotonicNanos();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || (onlyInTrace != 0 && onlyInTrace != trace_)) return 0;
  if (self.namedIn != trace_) [[unlikely]] {
    if (!reserve(lock)) return 0;
    appendThreadNameLocked(now - originNanos_);
  }
  if (!reserve(lock)) return 0;
  // The origin is read under the lock: a trace that started while this
  // thread waited has a later one.
  appendLocked(phase, std::max<std::int64_t>(now - originNanos_, 0), name, args);
  return trace_;
}

void Session::recordThreadName() {
  const std::int64_t now = platform::monotonicNanos();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || !reserve(lock)) return;
  appendThreadNameLocked(std::max<std::int64_t>(now - originNanos_, 0));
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
  std::memcpy(output_.get() + outputSize_, "\n]\n", 3);
  outputSize_ += 3;
  flushOutput();
}

void Session::flushOutput() {
  // Errors are disregarded: the run goes on without a complete trace.
  platform::writeAll(fd_, {output_.get(), outputSize_});
  outputSize_ = 0;
}

void Session::writeChunk(const char* data, std::size_t size) {
  for (std::size_t offset = 0; offset < size;) {
    RecordHeader header;
    std::memcpy(&header, data + offset, sizeof header);
    const char* p = data + offset + sizeof header;
    offset += header.size;

    if (kOutputBytes - outputSize_ < kMaxEventBytes) flushOutput();
    FixedJson out(output_.get() + outputSize_, kOutputBytes - outputSize_);
    out.raw(firstEvent_ ? "\n{\"ts\":" : ",\n{\"ts\":");
    firstEvent_ = false;
    out.micros(header.nanos);
    out.raw(",\"pid\":");
    out.integer(processId_);
    out.raw(",\"tid\":");
    out.integer(header.threadId);
    const std::string_view name(p, header.nameSize);
    p += header.nameSize;
    if (header.phase == kThreadNamePhase || header.phase == kProcessNamePhase) {
      out.raw(header.phase == kThreadNamePhase
                  ? ",\"ph\":\"M\",\"name\":\"thread_name\",\"args\":{\"name\":"
                  : ",\"ph\":\"M\",\"name\":\"process_name\",\"args\":{\"name\":");
      out.string(name, kMaxTextBytes);
      out.raw("}}");
      outputSize_ += out.view().size();
      continue;
    }
    const char phaseField[] = {',', '"', 'p', 'h', '"', ':', '"', header.phase, '"'};
    out.raw({phaseField, sizeof phaseField});
    // Instants belong to their thread's track.
    if (header.phase == 'i') out.raw(",\"s\":\"t\"");
    out.raw(",\"name\":");
    out.string(name, kMaxNameBytes);
    for (std::size_t i = 0; i < header.argCount; ++i) {
      ArgHeader arg;
      std::memcpy(&arg, p, sizeof arg);
      p += sizeof arg;
      out.raw(i == 0 ? ",\"args\":{" : ",");
      out.string({p, arg.keySize}, kMaxKeyBytes);
      p += arg.keySize;
      out.raw(":");
      if (arg.isText) {
        out.string({p, arg.textSize}, kMaxTextBytes);
        p += arg.textSize;
      } else {
        out.integer(arg.number);
      }
    }
    if (header.argCount > 0) out.raw("}");
    out.raw("}");
    outputSize_ += out.view().size();
  }
  flushOutput();
}

}  // namespace

bool startTrace(int fd, std::string* error) { return session().start(fd, error); }

void stopTrace() { session().stop(); }

void setTraceThreadName(std::string_view name) {
  const std::size_t size = std::min(name.size(), kMaxThreadNameBytes);
  std::memcpy(self.name, name.data(), size);
  self.nameSize = static_cast<std::uint8_t>(size);
  self.hasName = true;
  if (tracing()) session().recordThreadName();
}

void TraceSpan::begin(std::string_view name, std::initializer_list<TraceArg> args) {
  trace_ = internal::record('B', name, args, 0);
  if (trace_ == 0) return;
  name_ = name;
  outer_ = innermostSpan;
  innermostSpan = this;
  open_ = true;
}

void TraceSpan::end() {
  innermostSpan = outer_;
  open_ = false;
  if (trace_ != 0) internal::record('E', name_, {}, trace_);
}

namespace internal {

void endOpenSpans(std::uint64_t trace) {
  for (TraceSpan* span = innermostSpan; span != nullptr; span = span->outer_) {
    if (span->trace_ != trace) continue;
    record('E', span->name_, {}, trace);
    span->trace_ = 0;
  }
}

std::uint64_t record(char phase, std::string_view name, std::initializer_list<TraceArg> args,
                     std::uint64_t onlyInTrace) {
  return session().record(phase, name, args, onlyInTrace);
}

}  // namespace internal

}  // namespace runner::trace
