#ifndef RUNNER_RECORDERS_STACK_TABLE_H_
#define RUNNER_RECORDERS_STACK_TABLE_H_

// Storage for the recorders that run inside the functions they observe
// (the allocation sampler inside operator new, the wait recorder inside the
// pthread lock functions): a spin lock, memory mapped straight from the
// kernel, and a table that sums counters per stack. None of it allocates
// through operator new or takes a pthread lock, so a recorder using it
// never re-enters itself or another recorder. Not for use outside
// runner/recorders.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/debugging/stack_trace.h"

namespace runner::platform::stack_table {

// Spins, then yields; for critical sections of a few hundred instructions.
// Constant-initialised, so usable before static constructors run.
class SpinLock {
 public:
  constexpr SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() noexcept;
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// Anonymous memory from mmap, zero-filled, that grows by mremap. Pages are
// committed as they are touched. Trivially destructible on purpose: the
// recorders' tables are globals that threads still use while the process
// runs its exit-time destructors, so only release() gives memory back.
class MappedBuffer {
 public:
  constexpr MappedBuffer() = default;
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  // Makes at least `bytes` bytes available, keeping the contents (the
  // address may change). False when the kernel refuses.
  bool reserve(std::size_t bytes) noexcept;
  // Gives the memory back; the buffer is empty again.
  void release() noexcept;
  void swap(MappedBuffer& other) noexcept;

  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The calling thread's name as an index into the recorders' table of
// thread names, from 1; 0 when it can't be read or the table is full. One
// system call, and a short search under a lock of the table's own.
std::uint32_t callingThreadName() noexcept;

// The table of thread names: the name of index i at [i - 1]. Allocates.
std::vector<std::string> threadNames();

// Counters summed per (stack, thread, key). Not synchronised: callers hold
// a lock.
class StackTable {
 public:
  static constexpr int kValues = 2;

  struct Entry {
    std::uint64_t hash;
    std::uint64_t key;
    std::uint32_t thread;      // callingThreadName() of the recording thread
    std::uint64_t firstFrame;  // index into the frame pool
    std::uint32_t depth;
    bool truncated;
    double values[kValues];
  };

  constexpr StackTable() = default;
  StackTable(const StackTable&) = delete;
  StackTable& operator=(const StackTable&) = delete;

  // The entry for `trace`, `thread` and `key`, added with zero counters
  // when new. Null when memory for a new one could not be had.
  Entry* find(const StackTrace& trace, std::uint32_t thread, std::uint64_t key) noexcept;

  std::size_t size() const { return count_; }
  // Entries stay at their index; the reference is good until the next find.
  Entry& at(std::size_t index) const { return static_cast<Entry*>(entries_.data())[index]; }
  std::size_t indexOf(const Entry& entry) const {
    return static_cast<std::size_t>(&entry - static_cast<const Entry*>(entries_.data()));
  }
  // Every entry's frames, one after the other, from Entry::firstFrame on.
  const std::uintptr_t* framePool() const {
    return static_cast<const std::uintptr_t*>(frames_.data());
  }
  std::size_t frameCount() const { return frameCount_; }

 private:
  bool growSlots() noexcept;

  MappedBuffer entries_;  // Entry[count_]
  MappedBuffer slots_;    // std::uint32_t[slotCount_]: entry index + 1, 0 when free
  MappedBuffer frames_;   // std::uintptr_t[frameCount_]
  std::size_t count_ = 0;
  std::size_t slotCount_ = 0;
  std::size_t frameCount_ = 0;
};

// A copy of a table, for the side that writes profiles.
struct Snapshot {
  std::vector<StackTable::Entry> entries;
  std::vector<std::uintptr_t> frames;    // Entry::firstFrame indexes these
  std::vector<std::string> threadNames;  // threadNames() after the copy

  // The name of the thread of one of `entries`; empty when unknown.
  std::string threadOf(const StackTable::Entry& entry) const {
    return entry.thread == 0 || entry.thread > threadNames.size() ? std::string()
                                                                  : threadNames[entry.thread - 1];
  }

  // The frames of one of `entries`.
  std::vector<std::uintptr_t> stackOf(const StackTable::Entry& entry) const {
    const std::uintptr_t* first = frames.data() + entry.firstFrame;
    return {first, first + entry.depth};
  }
};

// Copies `table`, which `lock` guards. The copy's memory comes from
// operator new, which may call a recorder that takes the same lock, so it
// is sized before the lock is taken, never under it.
Snapshot takeSnapshot(const StackTable& table, SpinLock& lock);

}  // namespace runner::platform::stack_table

#endif  // RUNNER_RECORDERS_STACK_TABLE_H_
