#ifndef RUNNER_PROFILE_PPROF_WRITER_H_
#define RUNNER_PROFILE_PPROF_WRITER_H_

// A plain description of a profile and the call that writes it in the
// pprof format (the Profile message of profile.proto, gzip-compressed), as
// pprof readers open it: every executable mapping of the process with its
// build id, and every location already symbolised, so that a reader needs
// neither the binary nor its debug information.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace runner::profile {

struct ValueType {
  std::string type, unit;  // e.g. "cpu", "nanoseconds"
};

// One frame of a sampled stack.
struct Frame {
  std::uintptr_t pc = 0;
  // The pc is the interrupted instruction itself, not a return address;
  // return addresses are looked up at pc - 1, inside their call.
  bool exact = false;
};

struct Sample {
  std::vector<Frame> stack;                                             // innermost first
  std::vector<std::int64_t> values;                                     // one per sample type
  std::vector<std::pair<std::string, std::string>> labels;              // e.g. {"thread", "main"}
  std::vector<std::pair<std::string, std::int64_t>> numberLabels = {};  // {"thread_id", 4242}
};

struct ProfileData {
  std::vector<ValueType> sampleTypes;
  ValueType periodType;
  std::int64_t period = 0;
  std::int64_t timeNanos = 0;      // start, since the epoch
  std::int64_t durationNanos = 0;  // wall time covered
  // The sample type readers show first, by its type name; empty: the
  // reader's own choice (the last one).
  std::string defaultSampleType;
  // A regular expression (RE2 syntax, matched against whole function
  // names): readers leave matching frames, and the frames they call, out
  // of the stacks they show. Empty: none.
  std::string dropFrames;
  // Free text for the reader, one line each (pprof -comments prints them).
  std::vector<std::string> comments;
  std::vector<Sample> samples;
};

// The error text of a profile that could not be put together or written
// for want of memory.
inline constexpr char kNoMemoryError[] = "insufficient memory";

// Writes `profile` gzip-compressed in the pprof format to `fd`, reading the
// process's mappings and symbolising its frames now. False with the error
// text when writing fails, kNoMemoryError when memory runs out on the way
// (in the symboliser too). Allocates; not for signal handlers.
bool writePprof(const ProfileData& profile, int fd, std::string* error);

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_PPROF_WRITER_H_
