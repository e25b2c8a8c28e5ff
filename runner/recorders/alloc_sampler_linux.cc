#include "runner/recorders/alloc_sampler.h"

#include <mutex>

#include "runner/debugging/recorder_scope.h"
#include "runner/recorders/alloc_counters.h"
#include "runner/recorders/stack_table.h"

namespace runner::platform {
namespace alloc_internal {

constinit std::atomic<std::uint32_t> liveFilter[kFilterSlots] = {};

namespace {

constinit std::atomic<bool> samplingStarted{false};

using stack_table::StackTable;

constexpr int kAllocations = 0;
constexpr int kFrees = 1;

std::atomic<std::uint64_t> interval{kDefaultAllocSampleInterval};

// The live sampled blocks: open addressing with linear probing over
// {address, site}, at most half full, deleted by shifting back.
struct LiveBlock {
  std::uintptr_t address;  // 0 when the slot is free
  std::uint64_t site;      // index into `sites`
};

// What LiveBlocks::insert found.
enum class Inserted {
  kNoMemory,  // nothing was inserted
  kNew,
  // The address held a block already, freed without passing operator
  // delete: the old block's record is over, whatever its site.
  kReplaced,
};

class LiveBlocks {
 public:
  // With kReplaced, *replacedSite is the old block's site.
  Inserted insert(std::uintptr_t address, std::uint64_t site,
                  std::uint64_t* replacedSite) noexcept {
    if ((count_ + 1) * 2 > capacity_ && !grow()) return Inserted::kNoMemory;
    std::size_t slot = home(address, capacity_);
    while (blocks()[slot].address != 0 && blocks()[slot].address != address) {
      slot = (slot + 1) & (capacity_ - 1);
    }
    Inserted inserted = Inserted::kNew;
    if (blocks()[slot].address == address) {
      *replacedSite = blocks()[slot].site;
      inserted = Inserted::kReplaced;
    } else {
      ++count_;
    }
    blocks()[slot] = {address, site};
    return inserted;
  }

  // The site of `address`, which is removed; false when not present.
  bool remove(std::uintptr_t address, std::uint64_t* site) noexcept {
    if (capacity_ == 0) return false;
    const std::size_t mask = capacity_ - 1;
    std::size_t slot = home(address, capacity_);
    while (blocks()[slot].address != address) {
      if (blocks()[slot].address == 0) return false;
      slot = (slot + 1) & mask;
    }
    *site = blocks()[slot].site;
    // Backward shift: move later members of the probe run into the hole
    // when their home does not lie between the hole and them.
    std::size_t hole = slot;
    for (std::size_t next = (hole + 1) & mask; blocks()[next].address != 0;
         next = (next + 1) & mask) {
      const std::size_t want = home(blocks()[next].address, capacity_);
      if (((next - want) & mask) >= ((next - hole) & mask)) {
        blocks()[hole] = blocks()[next];
        hole = next;
      }
    }
    blocks()[hole] = {0, 0};
    --count_;
    return true;
  }

 private:
  static std::size_t home(std::uintptr_t address, std::size_t capacity) {
    return ((address >> 4) * 0xff51afd7ed558ccdu >> 20) & (capacity - 1);
  }
  LiveBlock* blocks() const { return static_cast<LiveBlock*>(memory_.data()); }

  bool grow() noexcept {
    const std::size_t capacity = capacity_ == 0 ? 4096 : capacity_ * 2;
    MappedBuffer fresh;
    if (!fresh.reserve(capacity * sizeof(LiveBlock))) {
      fresh.release();
      return false;
    }
    auto* into = static_cast<LiveBlock*>(fresh.data());
    for (std::size_t i = 0; i < capacity_; ++i) {
      const LiveBlock& block = blocks()[i];
      if (block.address == 0) continue;
      std::size_t slot = home(block.address, capacity);
      while (into[slot].address != 0) slot = (slot + 1) & (capacity - 1);
      into[slot] = block;
    }
    memory_.swap(fresh);
    fresh.release();  // the old blocks
    capacity_ = capacity;
    return true;
  }

  MappedBuffer memory_;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
};

// Everything below belongs to `lock`.
constinit SpinLock lock;
constinit StackTable sites;
constinit LiveBlocks liveBlocks;

}  // namespace

void forgetIfSampled(void* block) noexcept {
  std::atomic<std::uint32_t>& live = liveFilter[filterSlot(block)];
  std::lock_guard<SpinLock> guard(lock);
  std::uint64_t site = 0;
  if (!liveBlocks.remove(reinterpret_cast<std::uintptr_t>(block), &site)) return;
  live.fetch_sub(1, std::memory_order_relaxed);
  sites.at(site).values[kFrees] += 1;
}

}  // namespace alloc_internal

using namespace alloc_internal;

void setAllocSampleInterval(std::uint64_t bytes) {
  if (bytes == 0) bytes = 1;
  interval.store(bytes, std::memory_order_relaxed);
  if (samplingStarted.load(std::memory_order_relaxed)) setSampleGap(bytes);
}

std::uint64_t allocSampleInterval() { return interval.load(std::memory_order_relaxed); }

void startAllocSampling() {
  samplingStarted.store(true, std::memory_order_relaxed);
  setSampleGap(interval.load(std::memory_order_relaxed));
}

void recordSampledAllocation(void* block, std::size_t size, CodeRange allocatorCode) noexcept {
  if (insideRecorder) return;
  const RecorderScope scope;
  StackTrace trace;
  captureStackFast(&trace, /*skip=*/1);  // this function
  dropInnermostFramesIn(&trace, allocatorCode);
  const SampleOrigin origin = currentSampleOrigin();
  {
    std::lock_guard<SpinLock> guard(lock);
    if (StackTable::Entry* site = sites.find(trace, origin, size)) {
      std::uint64_t replaced = 0;
      const Inserted inserted = liveBlocks.insert(reinterpret_cast<std::uintptr_t>(block),
                                                  sites.indexOf(*site), &replaced);
      if (inserted != Inserted::kNoMemory) site->values[kAllocations] += 1;
      if (inserted == Inserted::kReplaced) sites.at(replaced).values[kFrees] += 1;
      // The filter counts live blocks: a replaced one is still one.
      if (inserted == Inserted::kNew) {
        liveFilter[filterSlot(block)].fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
}

std::vector<SampledAllocations> sampledAllocations() {
  const stack_table::Snapshot snapshot = stack_table::takeSnapshot(sites, lock);
  std::vector<SampledAllocations> copy(snapshot.entries.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    const StackTable::Entry& site = snapshot.entries[i];
    copy[i].stack = snapshot.stackOf(site);
    copy[i].truncated = site.truncated;
    copy[i].origin = snapshot.originOf(site);
    copy[i].size = site.key;
    copy[i].allocations = static_cast<std::uint64_t>(site.values[kAllocations]);
    copy[i].frees = static_cast<std::uint64_t>(site.values[kFrees]);
  }
  return copy;
}

}  // namespace runner::platform
