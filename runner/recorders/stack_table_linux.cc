/*
 * Sums counters in an open-addressed hash table whose slots refer to entries by index, while
 * entries and their frames are only ever appended. A lookup probes the slots from the hash, and on
 * a miss makes room in all three buffers before it appends. A snapshot copies entries and frames
 * under the lock and fetches the names once it is released.
 */
#include "runner/recorders/stack_table.h"

#include <mutex>

namespace runner::platform::stack_table {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  h ^= word + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdu;
}

std::uint64_t hashOf(const StackTrace& trace, const SampleOrigin& origin, std::uint64_t key) {
  std::uint64_t h = mix(mix(0x2545f4914f6cdd1du, key), origin.threadName);
  h = mix(mix(h, static_cast<std::uint32_t>(origin.threadId)), origin.running);
  for (std::size_t i = 0; i < trace.depth; ++i) {
    h = mix(h, reinterpret_cast<std::uintptr_t>(trace.pcs[i]));
  }
  // Multiplying carries bits only upwards, so high bits are folded into the low ones, which pick
  // the slot.
  return h ^ (h >> 29);
}

}  // namespace

bool StackTable::growSlots() noexcept {
  // A power of two, so that masking with newCount - 1 wraps the probe.
  const std::size_t newCount = slotCount_ == 0 ? 1024 : slotCount_ * 2;
  MappedBuffer fresh;
  if (!fresh.reserve(newCount * sizeof(std::uint32_t))) {
    fresh.release();
    return false;
  }
  auto* slots = static_cast<std::uint32_t*>(fresh.data());
  // Entries are distinct already, so their stored hashes suffice to place them.
  for (std::size_t i = 0; i < count_; ++i) {
    std::size_t slot = at(i).hash & (newCount - 1);
    while (slots[slot] != 0) slot = (slot + 1) & (newCount - 1);
    slots[slot] = static_cast<std::uint32_t>(i + 1);
  }
  slots_.swap(fresh);
  fresh.release();  // the old slots
  slotCount_ = newCount;
  return true;
}

StackTable::Entry* StackTable::find(const StackTrace& trace, const SampleOrigin& origin,
                                    std::uint64_t key) noexcept {
  const std::uint64_t hash = hashOf(trace, origin, key);
  if (slotCount_ != 0) {
    const auto* slots = static_cast<const std::uint32_t*>(slots_.data());
    // Ends at a free slot, which exists because at least half stay free.
    for (std::size_t slot = hash & (slotCount_ - 1); slots[slot] != 0;
         slot = (slot + 1) & (slotCount_ - 1)) {
      Entry& entry = at(slots[slot] - 1);
      // Different stacks can share a hash, so a match here still needs its frames compared.
      if (entry.hash != hash || entry.key != key || !(entry.origin == origin) ||
          entry.depth != trace.depth) {
        continue;
      }
      const std::uintptr_t* pcs = framePool() + entry.firstFrame;
      std::size_t i = 0;
      while (i < trace.depth && pcs[i] == reinterpret_cast<std::uintptr_t>(trace.pcs[i])) ++i;
      if (i == trace.depth) return &entry;
    }
  }
  // New: keep the slots at most half full.
  if ((count_ + 1) * 2 > slotCount_ && !growSlots()) return nullptr;
  if (count_ + 1 > UINT32_MAX - 1) return nullptr;
  // Both reservations precede any write, so a refusal leaves the table's contents and counts as
  // they were.
  if (!entries_.reserve((count_ + 1) * sizeof(Entry)) ||
      !frames_.reserve((frameCount_ + trace.depth) * sizeof(std::uintptr_t))) {
    return nullptr;
  }
  auto* pool = static_cast<std::uintptr_t*>(frames_.data());
  for (std::size_t i = 0; i < trace.depth; ++i) {
    pool[frameCount_ + i] = reinterpret_cast<std::uintptr_t>(trace.pcs[i]);
  }
  Entry& entry = at(count_);
  entry = Entry{
      hash, key, origin, frameCount_, static_cast<std::uint32_t>(trace.depth), trace.truncated, {}};
  frameCount_ += trace.depth;
  // Read afresh, since growSlots may have replaced the slots and their count.
  auto* slots = static_cast<std::uint32_t*>(slots_.data());
  std::size_t slot = hash & (slotCount_ - 1);
  while (slots[slot] != 0) slot = (slot + 1) & (slotCount_ - 1);
  // The entry at index 0 is stored as 1, which keeps 0 for free slots.
  slots[slot] = static_cast<std::uint32_t>(++count_);
  return &entry;
}

Snapshot takeSnapshot(const StackTable& table, SpinLock& lock) {
  Snapshot copy;
  for (;;) {
    std::size_t entries = 0;
    std::size_t frames = 0;
    {
      std::lock_guard<SpinLock> guard(lock);
      entries = table.size();
      frames = table.frameCount();
    }
    // Room for what may be added before the lock is taken again.
    copy.entries.resize(entries + entries / 4 + 16);
    copy.frames.resize(frames + frames / 4 + 1024);
    std::lock_guard<SpinLock> guard(lock);
    // If 100 entries were counted, there is room for 141; with more by now, continue drops the
    // lock and sizes again.
    if (table.size() > copy.entries.size() || table.frameCount() > copy.frames.size()) continue;
    for (std::size_t i = 0; i < table.size(); ++i) copy.entries[i] = table.at(i);
    for (std::size_t i = 0; i < table.frameCount(); ++i) copy.frames[i] = table.framePool()[i];
    // Shrinking allocates nothing.
    copy.entries.resize(table.size());
    copy.frames.resize(table.frameCount());
    break;
  }
  // After the copy, so that every index in it resolves.
  copy.names.emplace();
  return copy;
}

}  // namespace runner::platform::stack_table
