#include "runner/crash/time_limit_alarm.h"

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "runner/crash/running_now.h"
#include "runner/debugging/crash_ending.h"
#include "runner/debugging/thread_dump.h"
#include "runner/platform/clock.h"
#include "runner/platform/thread_start.h"
#include "runner/text/duration_format.h"
#include "runner/text/output.h"
#include "runner/text/output_reservation.h"
#include "runner/trace/tracer.h"

namespace runner {

namespace {

constexpr int kTimeoutStatus = 2;

// Runs the wrap-up on a thread of its own and waits at most its bound for
// it; false when it is still going by then, and goes on without this
// thread. A wrap-up that can't block, or one whose thread can't be
// started, runs here, without a bound.
// The wrap-up's own messages go out while it runs (it holds the output
// the alarm reserved), and the output is this thread's again on return.
bool wrapUpWithin(const AlarmWrapUp& wrapUp) {
  // Shared with the wrap-up's thread, which may outlive this call.
  struct Progress {
    std::function<void()> run;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;  // under lock
  };
  auto progress = std::make_shared<Progress>();
  progress->run = wrapUp.run;
  const auto runGuarded = [](const std::function<void()>& run) {
    // The wrap-up failing must not keep the alarm from ending the run.
    try {
      run();
    } catch (...) {
    }
  };
  platform::RunnerThread thread;
  std::string unused;
  const bool started =
      wrapUp.mayBlock && platform::startThread(
                             {"alarm-wrap-up", "the alarm's wrap-up", platform::kSymbolizingStack},
                             [progress, runGuarded] {
                               reserveOutputForCrash();
                               runGuarded(progress->run);
                               std::lock_guard<std::mutex> lock(progress->lock);
                               progress->done = true;
                               progress->finished.notify_all();
                             },
                             &thread, &unused);
  if (!started) {
    runGuarded(wrapUp.run);
    return true;
  }
  std::unique_lock<std::mutex> lock(progress->lock);
  const bool done =
      progress->finished.wait_for(lock, wrapUp.bound, [&progress] { return progress->done; });
  lock.unlock();
  reserveOutputForCrash();
  if (done) {
    thread.join();
  } else {
    thread.detach();
  }
  return done;
}

std::string unfinishedLine(const AlarmWrapUp& wrapUp) {
  const std::string bound = formatCompactDuration(wrapUp.bound);
  const std::string file = wrapUp.busyWith ? wrapUp.busyWith() : "";
  if (file.empty()) return "testing: the wrap-up did not finish within " + bound + "\n";
  return "testing: can't write " + file + ": not finished within " + bound + "\n";
}

}  // namespace

std::int64_t alarmDeadline(std::int64_t nowNanos, std::chrono::nanoseconds timeout) {
  const std::int64_t nanos = timeout.count();
  if (nanos >= platform::OneShotTimer::kNever - nowNanos) return platform::OneShotTimer::kNever;
  return nowNanos + nanos;
}

// The expiry handler symbolises every thread's stack on this thread.
Alarm::Alarm() : timer_({"alarm", "the alarm", platform::kSymbolizingStack}) {}

Alarm::~Alarm() { disarm(); }

bool Alarm::arm(std::chrono::nanoseconds timeout, std::string message, AlarmWrapUp wrapUp,
                std::string* error) {
  disarm();
  if (timeout.count() <= 0) return true;
  const std::int64_t deadline = alarmDeadline(platform::monotonicNanos(), timeout);
  // An unreachable deadline is not armed at all: no thread waits for it.
  if (deadline == platform::OneShotTimer::kNever) return true;
  std::string firstLine = "panic: " + message + "\n";
  const bool started = timer_.start(
      deadline,
      [firstLine = std::move(firstLine), message = std::move(message), wrapUp = std::move(wrapUp)] {
        // The run ends as the alarm says unless a crash report is under
        // way already (a panic, a fatal signal), which then ends it; the
        // alarm's own wrap-up has its bound, and the report its time.
        const std::int64_t giveUpAt =
            platform::monotonicNanos() + wrapUp.bound.count() + platform::kCrashReportNanos;
        if (platform::claimCrashEnding(giveUpAt) != platform::EndingClaim::kWon) {
          platform::awaitCrashEnding();
        }
        // What was running when the time ran out, before the wrap-up takes
        // time of its own.
        const RunningNow running = runningNow();
        const std::string runningLine = describeRunning(running, platform::monotonicNanos());
        // Open until the process ends: the wrap-up stops the trace meanwhile.
        trace::TraceSpan fired("alarm fired");
        trace::traceInstant("exit", {{"status", kTimeoutStatus}, {"cause", message}});
        // From here on the run ends as the alarm says: the main thread may wake
        // (the stack dump interrupts a sleep) but can't print a result any more.
        reserveOutputForCrash();
        if (wrapUp.run && !wrapUpWithin(wrapUp)) writeErr(unfinishedLine(wrapUp));
        writeErr(firstLine + (runningLine.empty() ? "" : runningLine + "\n") + "\n");
        // The thread that ran out of time is the one to look at.
        platform::dumpAllThreadStacks(2, running.running ? running.threadId : 0);
        ::_exit(kTimeoutStatus);
      },
      error);
  armed_ = started;
  return started;
}

void Alarm::disarm() {
  if (!armed_) return;
  armed_ = false;
  if (timer_.cancel()) return;
  // Too late: the alarm's thread is ending the process. Returning would let
  // the run go on towards a verdict and another exit status.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace runner
