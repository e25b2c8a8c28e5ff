#ifndef RUNNER_CLI_RUN_OPTIONS_H_
#define RUNNER_CLI_RUN_OPTIONS_H_

// The run options, one field per option, as the command line leaves them.

#include <chrono>
#include <cstdint>
#include <string>

namespace runner {

// test.benchtime: a target duration, or a fixed iteration count ("100x").
struct BenchTime {
  bool isCount = false;
  std::int64_t count = 0;
  std::chrono::nanoseconds duration = std::chrono::seconds(1);

  friend bool operator==(const BenchTime&, const BenchTime&) = default;
};

// The run options, each holding its default until the command line is read.
// Field names follow the option names without the "test." prefix.
struct RunOptions {
  std::string bench;
  bool benchmem = false;
  BenchTime benchtime;
  std::string blockprofile;
  std::int64_t blockprofilerate = 1;
  std::uint64_t count = 1;
  std::string coverprofile;
  std::string cpu;
  std::string cpuprofile;
  bool failfast = false;
  std::string list;
  std::string memprofile;
  std::int64_t memprofilerate = 0;
  std::string mutexprofile;
  std::int64_t mutexprofilefraction = 1;
  std::string outputdir;
  bool paniconexit0 = false;
  std::int64_t parallel = 1;  // set from the processor count at start-up
  std::string run;
  bool short_ = false;
  std::string testlogfile;
  std::chrono::nanoseconds timeout{0};
  std::string trace;
  bool v = false;

  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

}  // namespace runner

#endif  // RUNNER_CLI_RUN_OPTIONS_H_
