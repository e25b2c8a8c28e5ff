#include "runner/recorders/stack_table.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <mutex>
#include <utility>

namespace runner::platform::stack_table {

void SpinLock::lock() noexcept {
  for (int spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
    // The holder may be descheduled; after a short spin, let it run.
    if (spins < 100) {
      __builtin_ia32_pause();
    } else {
      ::sched_yield();
    }
  }
}

bool MappedBuffer::reserve(std::size_t bytes) noexcept {
  if (bytes <= size_) return true;
  std::size_t wanted = size_ == 0 ? 65536 : size_;
  while (wanted < bytes) wanted *= 2;
  void* memory = data_ == nullptr ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                  : ::mremap(data_, size_, wanted, MREMAP_MAYMOVE);
  if (memory == MAP_FAILED) return false;
  data_ = memory;
  size_ = wanted;
  return true;
}

void MappedBuffer::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void MappedBuffer::swap(MappedBuffer& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
}

namespace {

// Thread names as the kernel keeps them, at most 15 bytes and a NUL. A
// process has few; a search through them is short.
constexpr std::size_t kMaxThreadNames = 1024;
constexpr std::size_t kThreadNameBytes = 16;
constinit SpinLock namesLock;
char names[kMaxThreadNames][kThreadNameBytes];
std::size_t nameCount = 0;

bool sameName(const char* a, const char* b) {
  for (std::size_t i = 0; i < kThreadNameBytes; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

}  // namespace

std::uint32_t callingThreadName() noexcept {
  char name[kThreadNameBytes] = {};
  // The calling thread's own name, without the /proc read that asking for
  // another thread's takes.
  if (::prctl(PR_GET_NAME, name) != 0) return 0;
  name[kThreadNameBytes - 1] = '\0';
  std::lock_guard<SpinLock> guard(namesLock);
  for (std::size_t i = 0; i < nameCount; ++i) {
    if (sameName(names[i], name)) return static_cast<std::uint32_t>(i + 1);
  }
  if (nameCount == kMaxThreadNames) return 0;
  for (std::size_t i = 0; i < kThreadNameBytes; ++i) names[nameCount][i] = name[i];
  return static_cast<std::uint32_t>(++nameCount);
}

std::vector<std::string> threadNames() {
  std::vector<std::string> copy;
  // Sized before the lock is taken, as for the tables.
  copy.reserve(kMaxThreadNames);
  std::lock_guard<SpinLock> guard(namesLock);
  for (std::size_t i = 0; i < nameCount; ++i) copy.emplace_back(names[i]);
  return copy;
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  h ^= word + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdu;
}

std::uint64_t hashOf(const StackTrace& trace, std::uint32_t thread, std::uint64_t key) {
  std::uint64_t h = mix(mix(0x2545f4914f6cdd1du, key), thread);
  for (std::size_t i = 0; i < trace.depth; ++i) {
    h = mix(h, reinterpret_cast<std::uintptr_t>(trace.pcs[i]));
  }
  return h ^ (h >> 29);
}

}  // namespace

bool StackTable::growSlots() noexcept {
  const std::size_t newCount = slotCount_ == 0 ? 1024 : slotCount_ * 2;
  MappedBuffer fresh;
  if (!fresh.reserve(newCount * sizeof(std::uint32_t))) {
    fresh.release();
    return false;
  }
  auto* slots = static_cast<std::uint32_t*>(fresh.data());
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

StackTable::Entry* StackTable::find(const StackTrace& trace, std::uint32_t thread,
                                    std::uint64_t key) noexcept {
  const std::uint64_t hash = hashOf(trace, thread, key);
  if (slotCount_ != 0) {
    const auto* slots = static_cast<const std::uint32_t*>(slots_.data());
    for (std::size_t slot = hash & (slotCount_ - 1); slots[slot] != 0;
         slot = (slot + 1) & (slotCount_ - 1)) {
      Entry& entry = at(slots[slot] - 1);
      if (entry.hash != hash || entry.key != key || entry.thread != thread ||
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
      hash, key, thread, frameCount_, static_cast<std::uint32_t>(trace.depth), trace.truncated, {}};
  frameCount_ += trace.depth;
  auto* slots = static_cast<std::uint32_t*>(slots_.data());
  std::size_t slot = hash & (slotCount_ - 1);
  while (slots[slot] != 0) slot = (slot + 1) & (slotCount_ - 1);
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
    if (table.size() > copy.entries.size() || table.frameCount() > copy.frames.size()) continue;
    for (std::size_t i = 0; i < table.size(); ++i) copy.entries[i] = table.at(i);
    for (std::size_t i = 0; i < table.frameCount(); ++i) copy.frames[i] = table.framePool()[i];
    // Shrinking allocates nothing.
    copy.entries.resize(table.size());
    copy.frames.resize(table.frameCount());
    break;
  }
  // After the copy, so that every thread index in it resolves.
  copy.threadNames = threadNames();
  return copy;
}

}  // namespace runner::platform::stack_table
