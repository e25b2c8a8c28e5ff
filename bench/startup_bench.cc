// Start-up of the built runner against the trivial RE2 program: each
// command is started in turn, round after round (interleaved, so that a
// change in the machine's load falls on all of them alike), with its output
// thrown away, and the wall time from spawn to exit is taken. Prints each
// command's median and its ratio to the trivial program's median.
// Usage: startup_bench ROUNDS TRIVIAL RUNNER [RUNNER...]; several runners
// (say, before and after a change) are measured side by side.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/platform/clock.h"

extern char** environ;

namespace {

struct Command {
  std::string label;
  std::vector<std::string> argv;
  std::vector<std::int64_t> nanos;
};

// Runs the command once with standard output and error on /dev/null and
// returns its wall time, or -1 when it can't be started or does not exit 0.
std::int64_t timeOneRun(const Command& command, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::int64_t start = runner::platform::monotonicNanos();
  pid_t pid;
  if (::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  int status;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  const std::int64_t elapsed = runner::platform::monotonicNanos() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

double medianMillis(std::vector<std::int64_t> nanos) {
  const auto middle = nanos.begin() + static_cast<std::ptrdiff_t>(nanos.size() / 2);
  std::nth_element(nanos.begin(), middle, nanos.end());
  return static_cast<double>(*middle) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ROUNDS TRIVIAL RUNNER [RUNNER...]\n", argv[0]);
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  std::vector<Command> commands = {{"trivial RE2 program", {argv[2]}, {}}};
  for (int i = 3; i < argc; ++i) {
    const std::string runner = argv[i];
    const std::string tag = argc > 4 ? " #" + std::to_string(i - 2) : "";
    commands.push_back({"runner" + tag + ", no arguments", {runner}, {}});
    commands.push_back({"runner" + tag + " -test.run=XXX", {runner, "-test.run=XXX"}, {}});
    commands.push_back({"runner" + tag + " -test.list=.", {runner, "-test.list=."}, {}});
  }

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // One unmeasured round first, so that every file is in the page cache.
  for (int round = -1; round < rounds; ++round) {
    for (Command& command : commands) {
      const std::int64_t nanos = timeOneRun(command, &actions);
      if (nanos < 0) {
        std::fprintf(stderr, "%s: did not run to a clean exit\n", command.label.c_str());
        return 1;
      }
      if (round >= 0) command.nanos.push_back(nanos);
    }
  }
  ::posix_spawn_file_actions_destroy(&actions);

  const double base = medianMillis(commands[0].nanos);
  std::printf("%-28s %9s %7s   (medians of %d interleaved runs)\n", "command", "ms", "ratio",
              rounds);
  for (const Command& command : commands) {
    const double ms = medianMillis(command.nanos);
    std::printf("%-28s %9.3f %6.2fx\n", command.label.c_str(), ms, ms / base);
  }
  return 0;
}
