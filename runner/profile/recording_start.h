#ifndef RUNNER_PROFILE_RECORDING_START_H_
#define RUNNER_PROFILE_RECORDING_START_H_

// When a recording began, for the time and duration fields of the profile
// written from it.

#include <atomic>
#include <cstdint>

namespace runner::profile {

// Until marked, a recording counts as begun when the program started (its
// static initialisation), so that a profile of nothing still covers a time.
class RecordingStart {
 public:
  RecordingStart() { markNow(); }
  RecordingStart(const RecordingStart&) = delete;
  RecordingStart& operator=(const RecordingStart&) = delete;

  // Marks the recording as begun now; a later call moves the mark.
  void markNow();

  // The mark, since the epoch.
  std::int64_t timeNanos() const { return wallNanos_.load(std::memory_order_relaxed); }
  // From the mark to now.
  std::int64_t durationNanos() const;

 private:
  std::atomic<std::int64_t> wallNanos_{0};
  std::atomic<std::int64_t> monotonicNanos_{0};
};

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_RECORDING_START_H_
