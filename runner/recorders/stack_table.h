#ifndef RUNNER_RECORDERS_STACK_TABLE_H_
#define RUNNER_RECORDERS_STACK_TABLE_H_

// The table in which the recorders that run inside the functions they
// observe (the allocation sampler inside operator new, the wait recorder
// inside the pthread lock functions) sum counters per stack. It neither
// allocates through operator new nor takes a pthread lock, so a recorder
// using it never re-enters itself or another recorder. Not for use outside
// runner/recorders.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/debugging/stack_trace.h"
#include "runner/recorders/mapped_buffer.h"
#include "runner/recorders/sample_origin.h"
#include "runner/recorders/spin_lock.h"

namespace runner::platform::stack_table {

// Counters summed per (stack, origin, key). Not synchronised: callers hold
// a lock.
class StackTable {
 public:
  static constexpr int kValues = 2;

  struct Entry {
    std::uint64_t hash;
    std::uint64_t key;
    SampleOrigin origin;       // of the recording thread
    std::uint64_t firstFrame;  // index into the frame pool
    std::uint32_t depth;
    bool truncated;
    double values[kValues];
  };

  constexpr StackTable() = default;
  StackTable(const StackTable&) = delete;
  StackTable& operator=(const StackTable&) = delete;

  // The entry for `trace`, `origin` and `key`, added with zero counters
  // when new. Null when memory for a new one could not be had.
  Entry* find(const StackTrace& trace, const SampleOrigin& origin, std::uint64_t key) noexcept;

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
  std::vector<std::uintptr_t> frames;      // Entry::firstFrame indexes these
  std::optional<SampleOriginNames> names;  // made after the copy

  // The origin of one of `entries`, in words.
  SampleOriginText originOf(const StackTable::Entry& entry) const {
    return names->textOf(entry.origin);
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
