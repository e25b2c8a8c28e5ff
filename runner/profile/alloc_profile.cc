#include "runner/profile/alloc_profile.h"

#include <cmath>

#include "runner/profile/pprof_writer.h"
#include "runner/profile/recording_start.h"
#include "runner/profile/sample_labels.h"
#include "runner/recorders/alloc_sampler.h"

namespace runner::profile {
namespace {

RecordingStart samplingStart;

// An allocation of `size` bytes is sampled with probability
// 1 - exp(-size/interval), so each sampled one stands for the inverse of
// that many.
double samplingScale(std::uint64_t size, std::uint64_t interval) {
  if (interval <= 1 || size == 0) return 1;
  const double probability =
      -std::expm1(-static_cast<double>(size) / static_cast<double>(interval));
  return probability > 0 ? 1 / probability : 1;
}

std::int64_t scaled(std::uint64_t n, double scale) {
  return std::llround(static_cast<double>(n) * scale);
}

}  // namespace

void setAllocSamplingInterval(std::int64_t bytes) {
  if (bytes > 0) platform::setAllocSampleInterval(static_cast<std::uint64_t>(bytes));
}

void startAllocProfile() {
  samplingStart.markNow();
  platform::startAllocSampling();
}

bool writeAllocProfile(int fd, std::string* error) {
  const std::uint64_t interval = platform::allocSampleInterval();
  ProfileData profile;
  profile.sampleTypes = {
      {"alloc_objects", "count"},
      {"alloc_space", "bytes"},
      {"inuse_objects", "count"},
      {"inuse_space", "bytes"},
  };
  // What was allocated over the run: what is still in use at its end is
  // near nothing, and readers open on the last type otherwise.
  profile.defaultSampleType = "alloc_space";
  profile.dropFrames = kAllocatorPlumbing;
  profile.periodType = {"space", "bytes"};
  profile.period = static_cast<std::int64_t>(interval);
  profile.timeNanos = samplingStart.timeNanos();
  profile.durationNanos = samplingStart.durationNanos();
  for (const platform::SampledAllocations& record : platform::sampledAllocations()) {
    const double scale = samplingScale(record.size, interval);
    const std::uint64_t inUse = record.allocations - record.frees;
    Sample sample;
    sample.stack.reserve(record.stack.size());
    for (const std::uintptr_t pc : record.stack) sample.stack.push_back({pc, false});
    labelSample({record.origin.thread, record.origin.threadId, record.origin.running}, &sample);
    sample.values = {
        scaled(record.allocations, scale),
        scaled(record.allocations * record.size, scale),
        scaled(inUse, scale),
        scaled(inUse * record.size, scale),
    };
    profile.samples.push_back(std::move(sample));
  }
  return writePprof(profile, fd, error);
}

}  // namespace runner::profile
