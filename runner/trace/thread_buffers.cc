/*
 * Carries trace entries from each recording thread to the draining thread and passes buffers
 * between threads. Positions count bytes since the last reset; only their remainder modulo
 * kRingBytes picks a place in the ring. An owner that finds its ring full sleeps on roomWanted_
 * until drain() or wake() clears it. Buffers are linked in but never unlinked, so take() walks the
 * list without a lock.
 */
#include "runner/trace/thread_buffers.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runner/platform/futex.h"

namespace runner::trace::internal {

void ThreadBuffer::waitForRoom(std::size_t maxBytes, const std::atomic<std::uint64_t>& activeTrace,
                               std::uint64_t wantedTrace) {
  // Against drain(), which frees room and then looks for a waiter, and a
  // stop, which changes the trace and then wakes: all in one order, so that
  // either this sees their change, or they see the wait.
  roomWanted_.store(1, std::memory_order_seq_cst);
  const std::uint64_t drained = drained_.load(std::memory_order_seq_cst);
  const std::size_t offset = head_ % kRingBytes;
  // Must match reserve(): at offset 262000 only 144 bytes remain, so a 200-byte entry needs 344
  // free.
  const std::size_t pad = kRingBytes - offset < maxBytes ? kRingBytes - offset : 0;
  const bool room = head_ + pad + maxBytes - drained <= kRingBytes;
  if (!room && activeTrace.load(std::memory_order_seq_cst) == wantedTrace) {
    platform::futexWait(&roomWanted_, 1);
  }
  roomWanted_.store(0, std::memory_order_relaxed);
}

void ThreadBuffer::drain(void (*each)(void* context, const char* entry), void* context) {
  const std::uint64_t end = written_.load(std::memory_order_acquire);
  std::uint64_t at = drained_.load(std::memory_order_relaxed);
  while (at < end) {
    const char* entry = data_ + at % kRingBytes;
    std::uint32_t size;
    std::memcpy(&size, entry, sizeof size);
    // A skip covers the rest of the ring, so the next entry is read from offset 0.
    if ((size & kSkipFlag) != 0) {
      at += size & ~kSkipFlag;
      continue;
    }
    each(context, entry);
    at += alignEntry(size);
  }
  // Stored only after the loop, since the owner may overwrite anything below drained_.
  drained_.store(at, std::memory_order_seq_cst);
  if (roomWanted_.load(std::memory_order_seq_cst) != 0) wake();
}

void ThreadBuffer::wake() {
  // Cleared before the wake, so an owner not yet asleep finds the word changed and does not sleep.
  roomWanted_.store(0, std::memory_order_seq_cst);
  platform::futexWakeAll(&roomWanted_);
}

ThreadBuffer* ThreadBufferList::take(int threadId, std::uint64_t forTrace) {
  for (ThreadBuffer* buffer = first(); buffer != nullptr; buffer = buffer->next_) {
    int free = 0;
    // The plain load avoids a locked instruction on buffers in use; the exchange settles races
    // between takers.
    if (buffer->owner.load(std::memory_order_relaxed) == 0 &&
        buffer->owner.compare_exchange_strong(free, threadId, std::memory_order_acquire)) {
      buffer->resetFor(forTrace);
      return buffer;
    }
  }
  ThreadBuffer* buffer = add(threadId);
  if (buffer != nullptr) buffer->resetFor(forTrace);
  return buffer;
}

void ThreadBufferList::grow(std::size_t count) {
  while (count_.load(std::memory_order_relaxed) < count) {
    if (add(0) == nullptr) return;
  }
}

void ThreadBufferList::release(ThreadBuffer* buffer) {
  buffer->trace.store(0, std::memory_order_relaxed);
  buffer->retired.store(false, std::memory_order_relaxed);
  // Last, with release: a taker's acquire then sees the two stores above, and they cannot
  // overwrite its own.
  buffer->owner.store(0, std::memory_order_release);
}

ThreadBuffer* ThreadBufferList::add(int owner) {
  void* memory = std::aligned_alloc(alignof(ThreadBuffer), sizeof(ThreadBuffer) + kRingBytes);
  if (memory == nullptr) return nullptr;
  auto* buffer = new (memory) ThreadBuffer;
  buffer->data_ = static_cast<char*>(memory) + sizeof(ThreadBuffer);
  // Set before linking, so no other thread can claim the buffer first.
  buffer->owner.store(owner, std::memory_order_relaxed);
  ThreadBuffer* head = head_.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads head, so next_ is set again.
    buffer->next_ = head;
  } while (!head_.compare_exchange_weak(head, buffer, std::memory_order_release,
                                        std::memory_order_relaxed));
  count_.fetch_add(1, std::memory_order_relaxed);
  return buffer;
}

}  // namespace runner::trace::internal
