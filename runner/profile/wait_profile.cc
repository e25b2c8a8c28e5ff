/*
 * Hands the sampling settings to the wait recorder and turns what it recorded into pprof profiles.
 * Each setter stamps its own kind's start mark and passes the rate on; each writer fetches the
 * records of its kind and gives them, with that mark, to one shared conversion. Blocking and
 * contention have separate marks, so setting one leaves the other's start time alone.
 */
#include "runner/profile/wait_profile.h"

#include <cmath>
#include <vector>

#include "runner/profile/pprof_writer.h"
#include "runner/profile/recording_start.h"
#include "runner/profile/sample_labels.h"
#include "runner/recorders/wait_recorder.h"

namespace runner::profile {
namespace {

RecordingStart blockStart;
RecordingStart mutexStart;

bool writeWaitProfile(const std::vector<platform::WaitRecord>& records, const RecordingStart& start,
                      int fd, std::string* error) {
  ProfileData profile;
  profile.sampleTypes = {{"contentions", "count"}, {"delay", "nanoseconds"}};
  // Where the time went, rather than how often.
  profile.defaultSampleType = "delay";
  profile.periodType = {"contentions", "count"};
  profile.period = 1;
  profile.timeNanos = start.timeNanos();
  profile.durationNanos = start.durationNanos();
  for (const platform::WaitRecord& record : records) {
    Sample sample;
    sample.stack.reserve(record.stack.size());
    for (const std::uintptr_t pc : record.stack) sample.stack.push_back({pc, false});
    labelSample({record.origin.thread, record.origin.threadId, record.origin.running}, &sample);
    // The order must match sampleTypes: contentions first, then delay. Figures scaled up for
    // sampling can be fractional, so 2.5 is written as 3.
    sample.values = {std::llround(record.count), std::llround(record.delayNanos)};
    profile.samples.push_back(std::move(sample));
  }
  return writePprof(profile, fd, error);
}

}  // namespace

void setBlockProfileRate(std::int64_t rate) {
  // Marked before the rate takes effect, so no event recorded under the new rate precedes the
  // start.
  blockStart.markNow();
  platform::setBlockSampleRate(rate);
}

void setMutexProfileFraction(std::int64_t fraction) {
  mutexStart.markNow();
  platform::setContentionSampleFraction(fraction);
}

bool writeBlockProfile(int fd, std::string* error) {
  return writeWaitProfile(platform::blockingRecords(), blockStart, fd, error);
}

bool writeMutexProfile(int fd, std::string* error) {
  return writeWaitProfile(platform::contentionRecords(), mutexStart, fd, error);
}

}  // namespace runner::profile
