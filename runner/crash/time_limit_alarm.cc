#include "runner/crash/time_limit_alarm.h"

#include <unistd.h>

#include <thread>
#include <utility>

#include "runner/crash/running_now.h"
#include "runner/debugging/thread_dump.h"
#include "runner/platform/clock.h"
#include "runner/text/output.h"
#include "runner/text/output_reservation.h"
#include "runner/trace/tracer.h"

namespace runner {

namespace {

constexpr int kTimeoutStatus = 2;

}  // namespace

std::int64_t alarmDeadline(std::int64_t nowNanos, std::chrono::nanoseconds timeout) {
  const std::int64_t nanos = timeout.count();
  if (nanos >= platform::OneShotTimer::kNever - nowNanos) return platform::OneShotTimer::kNever;
  return nowNanos + nanos;
}

// The expiry handler symbolises every thread's stack on this thread.
Alarm::Alarm() : timer_({"alarm", "the alarm", platform::kSymbolizingStack}) {}

Alarm::~Alarm() { disarm(); }

bool Alarm::arm(std::chrono::nanoseconds timeout, std::string message, std::function<void()> wrapUp,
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
        // What was running when the time ran out, before the wrap-up takes
        // time of its own.
        const RunningNow running = runningNow();
        const std::string runningLine = describeRunning(running, platform::monotonicNanos());
        // The wrap-up stops the trace on this thread, which ends the span too.
        trace::TraceSpan fired("alarm fired");
        trace::traceInstant("exit", {{"status", kTimeoutStatus}, {"cause", message}});
        // From here on the run ends as the alarm says: the main thread may wake
        // (the stack dump interrupts a sleep) but can't print a result any more.
        reserveOutputForCrash();
        if (wrapUp) {
          // The wrap-up failing must not keep the alarm from ending the run.
          try {
            wrapUp();
          } catch (...) {
          }
        }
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
