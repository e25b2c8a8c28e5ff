/*
 * Checks the text and number labels that labelSample puts on an empty sample, for threads known by
 * name, by id, by both or by neither. Each row gives a source and the exact labels expected, in
 * order, so an extra label fails as well as a missing one.
 */
#include "runner/profile/sample_labels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runner/platform/thread_identity.h"

namespace runner::profile {
namespace {

using ::testing::ElementsAreArray;

TEST(SampleLabelsTest, LabelsTheThreadByNameAndIdAndWhatRan) {
  using TextLabels = std::vector<std::pair<std::string, std::string>>;
  using NumberLabels = std::vector<std::pair<std::string, std::int64_t>>;
  // The main thread is recognised by its id being the process id, so that row needs the real one;
  // its "sharding_runner" must then give way to "main".
  const int mainId = platform::currentProcessId();
  struct LabelCase {
    const char* name;
    SampleSource source;
    TextLabels labels;
    NumberLabels numberLabels;
  };
  const LabelCase cases[] = {
      {"the main thread is main, whatever the system calls it",
       {"sharding_runner", mainId, "Example_Shard_r133"},
       {{"thread", "main"}, {"running", "Example_Shard_r133"}},
       {{"thread_id", mainId}}},
      {"another thread by its name; a benchmark run as its report line names it",
       {"benchmark", 4242, "Benchmark-4"},
       {{"thread", "benchmark"}, {"running", "Benchmark-4"}},
       {{"thread_id", 4242}}},
      {"outside every example, check and benchmark",
       {"worker", 4243, ""},
       {{"thread", "worker"}, {"running", "(runner)"}},
       {{"thread_id", 4243}}},
      {"a thread known by its name only",
       {"worker", 0, ""},
       {{"thread", "worker"}, {"running", "(runner)"}},
       {}},
      {"a thread not known at all", {"", 0, "Example_X"}, {{"running", "Example_X"}}, {}},
  };
  // An id of 0 must add no number label, and an empty name no thread label.
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sample sample;
    labelSample(c.source, &sample);
    EXPECT_THAT(sample.labels, ElementsAreArray(c.labels));
    EXPECT_THAT(sample.numberLabels, ElementsAreArray(c.numberLabels));
  }
}

}  // namespace
}  // namespace runner::profile
