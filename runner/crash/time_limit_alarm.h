#ifndef RUNNER_CRASH_TIME_LIMIT_ALARM_H_
#define RUNNER_CRASH_TIME_LIMIT_ALARM_H_

// The time-limit alarm that -test.timeout arms: when it fires the run ends
// as a crash with every thread's stack.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "runner/platform/config.h"
#include "runner/platform/one_shot_timer.h"

namespace runner {

// How long the alarm waits for its wrap-up before it reports anyway: a file
// that blocks (a FIFO nobody reads, a stuck disk) must not keep the run
// past its time limit for good. Time enough for symbolising every profile
// on a loaded machine, in the sanitizer builds too.
inline constexpr std::chrono::seconds kAlarmWrapUpBound =
    5 * std::chrono::seconds(platform::kBuildSlowdown);

// What the alarm runs before its report, and what it says when that has
// not finished in time.
struct AlarmWrapUp {
  std::function<void()> run = nullptr;  // null: nothing to run
  // The file that `run` is busy with (as its option names it), empty when
  // none: asked once `bound` has passed with `run` still going. May be
  // null.
  std::function<std::string()> busyWith = nullptr;
  std::chrono::nanoseconds bound = kAlarmWrapUpBound;
  // False when nothing in `run` can block (no file to write): it then runs
  // on the alarm's thread without a bound, and no thread of its own takes
  // address space from a process that may be short of it.
  bool mayBlock = true;
};

// The run's time limit. Once it expires the run is over whatever the main
// thread does: the alarm's own thread ends the process, and a disarm that
// comes too late waits for that instead of letting the run go on to a
// verdict.
class Alarm {
 public:
  Alarm();
  // Disarms; see disarm.
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // A timeout <= 0 arms nothing. On expiry, on the timer's thread and
  // without waiting for the caller: wrapUp.run() (when given), on a thread
  // of its own ("alarm-wrap-up", when wrapUp.mayBlock) for at most
  // wrapUp.bound; if it is still going then, standard error gets
  // "testing: can't write FILE: not finished within BOUND" (FILE from
  // wrapUp.busyWith; "testing: the wrap-up did not finish within BOUND"
  // without one) and the wrap-up is left to itself. Then standard error
  // gets "panic: " + message and a line feed, the line that says what was
  // running (running_now.h) when something was, a blank line and the dump
  // of all threads' stacks, the running thread's first and the alarm's own
  // last; then the process ends with status 2. A timeout too large to
  // reach never fires. Arming again replaces the earlier alarm. False with
  // *error set ("cannot start the alarm: ...") when the alarm's thread
  // can't be started; nothing is armed then.
  bool arm(std::chrono::nanoseconds timeout, std::string message, AlarmWrapUp wrapUp,
           std::string* error);

  // Back to idle. If the alarm has already fired, never returns: the run
  // ends as the alarm says.
  void disarm();

 private:
  platform::OneShotTimer timer_;
  bool armed_ = false;
};

// now + timeout on the monotonic clock, saturated at
// OneShotTimer::kNever when the sum would not fit.
// REQUIRES: timeout > 0.
std::int64_t alarmDeadline(std::int64_t nowNanos, std::chrono::nanoseconds timeout);

}  // namespace runner

#endif  // RUNNER_CRASH_TIME_LIMIT_ALARM_H_
