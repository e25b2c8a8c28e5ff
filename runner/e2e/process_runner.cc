#include "runner/e2e/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace runner::e2e {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  auto listed = [](const std::vector<int>& list, int fd) {
    return std::find(list.begin(), list.end(), fd) != list.end();
  };
  auto closed = [&](int fd) { return listed(options.closedDescriptors, fd); };
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) std::abort();
  // A pipe with no reader left: closed before the child starts, so its very
  // first write already finds the reader gone.
  int brokenOut[2] = {-1, -1};
  int brokenErr[2] = {-1, -1};
  if (listed(options.brokenPipes, 1) && ::pipe2(brokenOut, O_CLOEXEC) != 0) std::abort();
  if (listed(options.brokenPipes, 2) && ::pipe2(brokenErr, O_CLOEXEC) != 0) std::abort();
  if (brokenOut[0] >= 0) ::close(brokenOut[0]);
  if (brokenErr[0] >= 0) ::close(brokenErr[0]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(brokenOut[1] >= 0 ? brokenOut[1] : outPipe[1], 1);
    ::dup2(brokenErr[1] >= 0 ? brokenErr[1] : errPipe[1], 2);
    for (const std::string& entry : options.environment) ::putenv(const_cast<char*>(entry.c_str()));
    for (int fd = 0; fd <= 2; ++fd) {
      if (closed(fd)) ::close(fd);
    }
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
      ::_exit(127);
    }
    for (const auto& [resource, value] : options.limits) {
      const rlimit limit{value, value};
      if (::setrlimit(resource, &limit) != 0) ::_exit(126);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (brokenOut[1] >= 0) ::close(brokenOut[1]);
  if (brokenErr[1] >= 0) ::close(brokenErr[1]);

  ProcessResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool signalled = false;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        if (!signalled && options.signalToSend != 0 &&
            result.err.find(options.signalWhenErrHolds) != std::string::npos) {
          ::kill(pid, options.signalToSend);
          signalled = true;
        }
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

}  // namespace runner::e2e
