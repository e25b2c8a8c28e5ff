#include "runner/e2e/process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace runner::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// What poll() should wait for: the time left until `deadline`, or forever
// once the child has been killed and only the drain is left.
int pollTimeoutMs(Clock::time_point deadline, bool killed) {
  if (killed) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The caller's environment with `entries` ("NAME=value") added, each
// replacing a variable of the same name, the later of two entries winning.
// Built before the fork: in the child of a multi-threaded process only
// async-signal-safe calls are allowed, and changing the environment there
// would take a lock another thread may have held at the fork.
std::vector<std::string> childEnvironment(const std::vector<std::string>& entries) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.emplace_back(*variable);
  }
  for (const std::string& entry : entries) {
    const auto same =
        std::find_if(environment.begin(), environment.end(),
                     [&](const std::string& e) { return nameOf(e) == nameOf(entry); });
    if (same != environment.end()) {
      *same = entry;
    } else {
      environment.push_back(entry);
    }
  }
  return environment;
}

void reportTimeout(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds deadline) {
  std::string command = program;
  for (const std::string& a : args) command += " " + a;
  std::fprintf(stderr, "runProcess: killed `%s`, still running after its deadline of %lldms\n",
               command.c_str(), static_cast<long long>(deadline.count()));
}

}  // namespace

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
  const std::vector<std::string> environment = childEnvironment(options.environment);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const Clock::time_point deadline = Clock::now() + options.deadline;
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // A group of its own, so that a timeout also kills whatever the child
    // started and nothing is left holding the pipes open.
    ::setpgid(0, 0);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(brokenOut[1] >= 0 ? brokenOut[1] : outPipe[1], 1);
    ::dup2(brokenErr[1] >= 0 ? brokenErr[1] : errPipe[1], 2);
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
    if (options.userId != -1) {
      const auto id = static_cast<uid_t>(options.userId);
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(125);
    }
    // Ignored signals stay ignored across exec: started from a shell's
    // background job, the tests' own process ignores SIGINT and SIGQUIT,
    // and a runner sent one of them would go on as if nothing came. The
    // child starts the way a program started from a terminal does.
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Also from this side: a kill at the deadline must not race the child's
  // own setpgid.
  ::setpgid(pid, pid);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (brokenOut[1] >= 0) ::close(brokenOut[1]);
  if (brokenErr[1] >= 0) ::close(brokenErr[1]);
  // Readable once the child has exited, so the wait for the exit can share
  // the deadline with the wait for output (a child that closes both streams
  // and hangs gives no end-of-file to wait for). Through syscall(): the
  // C library's declaration lacks C linkage in some versions.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidFd < 0) std::abort();

  ProcessResult result;
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {pidFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int pending = 3;
  bool signalled = false;
  // When the signal is to be sent again unless answered; max() when not.
  Clock::time_point resendAt = Clock::time_point::max();
  char buffer[65536];
  while (pending > 0) {
    const Clock::time_point wakeAt = std::min(deadline, resendAt);
    const int ready = ::poll(fds, 3, pollTimeoutMs(wakeAt, result.timedOut));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && Clock::now() < deadline) {
      // Woken to resend, not by the deadline.
      if (resendAt != Clock::time_point::max() &&
          result.err.find(options.signalAnswer) == std::string::npos) {
        ::kill(pid, options.signalToSend);
      }
      resendAt = Clock::time_point::max();
      continue;
    }
    if (ready == 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      reportTimeout(program, args, options.deadline);
      continue;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      fds[2].fd = -1;
      --pending;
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
          if (options.resendAfter.count() > 0) resendAt = Clock::now() + options.resendAfter;
        }
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --pending;
      }
    }
  }
  ::close(pidFd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

}  // namespace runner::e2e
