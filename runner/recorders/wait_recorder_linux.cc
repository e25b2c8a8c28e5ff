/*
 * Decides which finished waits to keep, scales them to make up for those dropped, and sums them
 * per stack and origin in two tables, one for blocking and one for contention. A hook first asks
 * measuringWaits(), which reads a flag derived from the two settings, then times the wait and
 * calls recordWait(). That samples the event for each table separately and captures a stack only
 * if at least one keeps it. Readers get copies built from a snapshot, and turning a setting off
 * leaves the sums in place.
 */
#include "runner/recorders/wait_recorder.h"

#include <mutex>

#include "runner/debugging/recorder_scope.h"
#include "runner/recorders/running_labels.h"
#include "runner/recorders/sample_random.h"
#include "runner/recorders/stack_table.h"

namespace runner::platform {
namespace wait_internal {

constinit std::atomic<bool> anyRecording{false};

// While insideRecorder is set, measuringWaits() is false, so a lock taken by recording code is
// forwarded untimed and does not report back here.
bool waitsLeftOut() noexcept { return platform::insideRecorder || onRunnersOwnWork(); }

namespace {

using stack_table::StackTable;

constexpr int kCount = 0;
constexpr int kDelay = 1;

std::atomic<std::int64_t> blockRate{0};
std::atomic<std::int64_t> contentionFraction{0};

// Reads both settings back, so a setter must store its own value before calling this.
void updateAnyRecording() {
  anyRecording.store(blockRate.load(std::memory_order_relaxed) > 0 ||
                         contentionFraction.load(std::memory_order_relaxed) > 0,
                     std::memory_order_relaxed);
}

// Each table belongs to its lock.
constinit SpinLock blockingLock;
constinit StackTable blocking;
constinit SpinLock contentionLock;
constinit StackTable contention;

// Per thread, for the sampling decisions.
constinit thread_local std::uint64_t randomState __attribute__((tls_model("initial-exec"))) = 0;

// Uniform in [0, 1).
double nextUniform() {
  // The shift leaves 53 bits, which a double holds exactly, so the largest result stays below 1.
  return static_cast<double>(nextSampleRandom(&randomState) >> 11) * 0x1.0p-53;
}

// What one sampled event adds to its record.
struct Sampled {
  bool taken = false;
  double count = 0;
  double delay = 0;
};

// A shorter event than the rate is kept with probability nanos/rate and
// then stands for rate/nanos events of its length, rate nanoseconds in all.
Sampled sampleBlocking(std::int64_t nanos) {
  const std::int64_t rate = blockRate.load(std::memory_order_relaxed);
  if (rate <= 0) return {};
  const auto delay = static_cast<double>(nanos < 0 ? 0 : nanos);
  if (rate == 1 || nanos >= rate) return {true, 1, delay};
  // With a rate of 1000, a wait of 250 ns is kept when the draw is below 0.25, and then adds a
  // count of 4 and a delay of 1000 ns. A delay of 0 always returns here, so the division below
  // never has a zero divisor.
  if (nextUniform() * static_cast<double>(rate) >= delay) return {};
  return {true, static_cast<double>(rate) / delay, static_cast<double>(rate)};
}

// One event in `fraction` is kept, and stands for `fraction` of them.
Sampled sampleContention(std::int64_t nanos) {
  const std::int64_t fraction = contentionFraction.load(std::memory_order_relaxed);
  if (fraction <= 0) return {};
  const auto delay = static_cast<double>(nanos < 0 ? 0 : nanos);
  // A fraction of 1 keeps every event without drawing a number.
  if (fraction > 1 && nextUniform() * static_cast<double>(fraction) >= 1) return {};
  const auto scale = static_cast<double>(fraction);
  return {true, scale, delay * scale};
}

void add(StackTable* table, SpinLock* lock, const StackTrace& trace, const SampleOrigin& origin,
         const Sampled& event) {
  std::lock_guard<SpinLock> guard(*lock);
  // Without an entry the event is dropped, and the totals miss it.
  if (StackTable::Entry* entry = table->find(trace, origin, 0)) {
    entry->values[kCount] += event.count;
    entry->values[kDelay] += event.delay;
  }
}

std::vector<WaitRecord> copyOf(const StackTable& table, SpinLock* lock) {
  const stack_table::Snapshot snapshot = stack_table::takeSnapshot(table, *lock);
  std::vector<WaitRecord> records(snapshot.entries.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const StackTable::Entry& entry = snapshot.entries[i];
    records[i].stack = snapshot.stackOf(entry);
    records[i].truncated = entry.truncated;
    records[i].origin = snapshot.originOf(entry);
    records[i].count = entry.values[kCount];
    records[i].delayNanos = entry.values[kDelay];
  }
  return records;
}

}  // namespace
}  // namespace wait_internal

using namespace wait_internal;

void setBlockSampleRate(std::int64_t rate) {
  blockRate.store(rate, std::memory_order_relaxed);
  updateAnyRecording();
}

void setContentionSampleFraction(std::int64_t fraction) {
  contentionFraction.store(fraction, std::memory_order_relaxed);
  updateAnyRecording();
}

// noinline: the stack is taken from here, one frame below the hook.
__attribute__((noinline)) void recordWait(WaitKind kind, std::int64_t nanos,
                                          CodeRange hookCode) noexcept {
  if (platform::insideRecorder) return;
  const RecorderScope scope;
  // The settings are read as the wait ends, so a wait still under way when they are turned off is
  // not recorded.
  const Sampled blocked = sampleBlocking(nanos);
  const Sampled contended = kind == WaitKind::kLock ? sampleContention(nanos) : Sampled{};
  if (!blocked.taken && !contended.taken) return;
  StackTrace trace;
  captureStackFast(&trace, /*skip=*/1);  // this function
  dropInnermostFramesIn(&trace, hookCode);
  const SampleOrigin origin = currentSampleOrigin();
  // The two locks are taken one after the other, never nested.
  if (blocked.taken) add(&blocking, &blockingLock, trace, origin, blocked);
  if (contended.taken) add(&contention, &contentionLock, trace, origin, contended);
}

std::vector<WaitRecord> blockingRecords() { return copyOf(blocking, &blockingLock); }
std::vector<WaitRecord> contentionRecords() { return copyOf(contention, &contentionLock); }

}  // namespace runner::platform
