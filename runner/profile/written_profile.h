#ifndef RUNNER_PROFILE_WRITTEN_PROFILE_H_
#define RUNNER_PROFILE_WRITTEN_PROFILE_H_

// For tests: runs one of the profile-writing calls into a file and reads
// the file back with the independent decoder (decoded_profile.h), and
// finds the samples taken in one function.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runner/profile/decoded_profile.h"

namespace runner::profile {

// `write` writes a profile to an open file; the file, in the working
// directory, is removed afterwards. Its name holds `name`, the test's name
// and the process id: ctest runs tests side by side in one directory.
inline DecodedProfile writeAndDecode(bool (*write)(int fd, std::string* error),
                                     const std::string& label) {
  const std::string name = label + "." +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
                           std::to_string(::getpid()) + ".pb.gz";
  DecodedProfile decoded;
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << name;
  std::string error;
  EXPECT_TRUE(write(fd, &error)) << error;
  ::close(fd);
  EXPECT_TRUE(decodeProfileFile(name, &decoded, &error)) << error;
  ::unlink(name.c_str());
  return decoded;
}

// Whether `sample` has `function` among its `frames` innermost functions
// (inlined ones counting as their own).
inline bool sampleIn(const DecodedProfile& profile, const DecodedProfile::Sample& sample,
                     const std::string& function, std::size_t frames = 1) {
  const std::vector<std::string> functions = profile.stackFunctions(sample);
  for (std::size_t i = 0; i < functions.size() && i < frames; ++i) {
    if (functions[i].find(function) != std::string::npos) return true;
  }
  return false;
}

// The values of the samples in `function` (see sampleIn), summed per
// sample type.
inline std::vector<std::int64_t> valuesIn(const DecodedProfile& profile,
                                          const std::string& function, std::size_t frames = 1) {
  std::vector<std::int64_t> sum(profile.sampleTypes.size());
  for (const DecodedProfile::Sample& sample : profile.samples) {
    if (!sampleIn(profile, sample, function, frames)) continue;
    for (std::size_t i = 0; i < sum.size() && i < sample.values.size(); ++i) {
      sum[i] += sample.values[i];
    }
  }
  return sum;
}

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_WRITTEN_PROFILE_H_
