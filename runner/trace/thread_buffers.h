#ifndef RUNNER_TRACE_THREAD_BUFFERS_H_
#define RUNNER_TRACE_THREAD_BUFFERS_H_

// The tracer's per-thread buffers. Each recording thread copies its raw
// records into a ring of its own, which only it writes and only the one
// thread that drains the trace reads: a record takes no lock and no locked
// instruction, and shares no cache line with another thread's. A thread
// that stops anywhere in the middle of a record (a signal, a debugger)
// holds up nothing but its own record, which is not in the ring until it
// is published.
//
// The buffers form a list that only grows: a thread takes a free buffer,
// or adds one, at its first record in a trace, keeps it across traces, and
// gives it back when it ends. The memory comes from malloc, never from
// operator new, whose allocations the benchmark phase counts for every
// thread.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace runner::trace::internal {

// Each entry of a ring starts with its size in bytes as a uint32; entries
// start at multiples of kEntryAlignment.
inline constexpr std::size_t kEntryAlignment = 8;
inline constexpr std::size_t kRingBytes = 256 * 1024;

inline constexpr std::size_t alignEntry(std::size_t bytes) {
  return (bytes + kEntryAlignment - 1) & ~(kEntryAlignment - 1);
}

class ThreadBuffer {
 public:
  // The owner's side.

  // Room for an entry of up to `maxBytes` bytes, contiguous: where to write
  // it, or null while the drainer has not yet freed enough.
  // REQUIRES: maxBytes <= kRingBytes / 4.
  char* reserve(std::size_t maxBytes) {
    std::uint64_t head = head_;
    const std::size_t offset = head % kRingBytes;
    const std::size_t pad = kRingBytes - offset < maxBytes ? kRingBytes - offset : 0;
    if (head + pad + maxBytes - drained_.load(std::memory_order_acquire) > kRingBytes) {
      return nullptr;
    }
    if (pad != 0) {
      // The rest of the ring is skipped: the entry starts at its beginning.
      const std::uint32_t skip = static_cast<std::uint32_t>(pad) | kSkipFlag;
      __builtin_memcpy(data_ + offset, &skip, sizeof skip);
      head_ = head + pad;
      return data_;
    }
    return data_ + offset;
  }
  // Publishes the entry that reserve() gave room for, `bytes` long. True
  // when the ring has filled by another half since the last such answer:
  // time to have it drained.
  bool commit(std::size_t bytes) {
    const std::uint64_t before = head_;
    head_ = before + alignEntry(bytes);
    written_.store(head_, std::memory_order_release);
    return ((before ^ head_) & (kRingBytes / 2)) != 0;
  }
  // For a thread that found no room: sleeps until the drainer has freed
  // some or wake() is called, unless `activeTrace` no longer holds
  // `wantedTrace`; may return early. The trace is checked once the drainer is
  // sure to see the wait, so a stop that changes it and then wakes the
  // owner is never missed.
  void waitForRoom(std::size_t maxBytes, const std::atomic<std::uint64_t>& activeTrace,
                   std::uint64_t wantedTrace);

  // The drainer's side.

  // Calls each(context, entry) for every published entry in order, then
  // frees their room and wakes an owner waiting for it.
  void drain(void (*each)(void* context, const char* entry), void* context);
  // Wakes an owner waiting for room, for a trace that stops.
  void wake();

  // Which trace the entries belong to; 0 while the buffer is free.
  // Written by the owner when it takes the buffer for a trace, after its
  // positions are reset.
  std::atomic<std::uint64_t> trace{0};
  // The owning thread, 0 when free.
  std::atomic<int> owner{0};
  // Set by the owner as it ends: once drained, the buffer is free again.
  std::atomic<bool> retired{false};

  // The owner's, when the buffer is free or its trace is over: starts
  // empty for `newTrace`.
  void resetFor(std::uint64_t newTrace) {
    head_ = 0;
    written_.store(0, std::memory_order_relaxed);
    drained_.store(0, std::memory_order_relaxed);
    roomWanted_.store(0, std::memory_order_relaxed);
    trace.store(newTrace, std::memory_order_release);
  }

  ThreadBuffer* next() const { return next_; }

 private:
  friend class ThreadBufferList;
  static constexpr std::uint32_t kSkipFlag = 0x80000000u;

  // The owner's line: where its next entry goes, and what is published.
  alignas(64) std::uint64_t head_ = 0;
  std::atomic<std::uint64_t> written_{0};
  // The drainer's line.
  alignas(64) std::atomic<std::uint64_t> drained_{0};
  // 1 while the owner sleeps for room (a futex word).
  std::atomic<int> roomWanted_{0};
  char* data_ = nullptr;
  ThreadBuffer* next_ = nullptr;
};

// Every buffer there is, newest first.
class ThreadBufferList {
 public:
  // A free buffer made the calling thread's (`threadId`) and reset for
  // `trace`, one added when none is free; null when memory is short.
  ThreadBuffer* take(int threadId, std::uint64_t trace);
  // Adds free buffers until there are at least `count`.
  void grow(std::size_t count);
  ThreadBuffer* first() const { return head_.load(std::memory_order_acquire); }
  // The drainer's: makes a retired buffer free again.
  static void release(ThreadBuffer* buffer);

 private:
  ThreadBuffer* add(int owner);

  std::atomic<ThreadBuffer*> head_{nullptr};
  std::atomic<std::size_t> count_{0};
};

}  // namespace runner::trace::internal

#endif  // RUNNER_TRACE_THREAD_BUFFERS_H_
