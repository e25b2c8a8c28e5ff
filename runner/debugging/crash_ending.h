#ifndef RUNNER_DEBUGGING_CRASH_ENDING_H_
#define RUNNER_DEBUGGING_CRASH_ENDING_H_

// One crash report per process. The ways a run ends as a crash (the report
// of a panic, of a fatal signal, of the time-limit alarm) each claim the
// process's ending before they write anything of their report; the first
// claim wins, and an ending that comes while another is under way waits
// for the winner to end the process, or is folded into it. So two endings
// at once never write into each other on standard error, and the status is
// the winner's.

#include <cstdint>
#include <limits>

#include "runner/platform/config.h"

namespace runner::platform {

// How long a crash report may take once it has begun to write: the fatal
// signal's watchdog ends the process after this, and so does a thread that
// lost the claim to a report with no watchdog of its own.
inline constexpr std::int64_t kCrashReportNanos = 10'000'000'000;

// How long what follows a whole report (the trace's exit mark and end, a
// profile written on the way out) may take before the process ends
// without it: as long as a report.
inline constexpr std::int64_t kAfterReportNanos = kCrashReportNanos;

// For claimCrashEnding: the winner ends the process in any case, by a
// watchdog of its own, so losers wait for good.
inline constexpr std::int64_t kWinnerHasWatchdog = std::numeric_limits<std::int64_t>::max();

enum class EndingClaim {
  kWon,            // the calling thread reports; nobody else will
  kHeldBySelf,     // the calling thread claimed it before (a signal inside its own report)
  kHeldByAnother,  // another thread reports: see awaitCrashEnding
};

// Claims the process's ending for the calling thread. `giveUpAt`, on the
// monotonic clock (clock.h), is when a thread that loses to this claim
// stops waiting and ends the process itself, saying the report did not
// finish: the winner's report may be stuck on a lock that the loser, a
// thread interrupted by its own fatal signal, holds. Async-signal-safe.
EndingClaim claimCrashEnding(std::int64_t giveUpAt);

// For a thread that lost the claim: waits, answering stack dumps meanwhile,
// for the winner to end the process; past the winner's `giveUpAt` ends it
// with status 2 after "\n(the crash report did not finish in time)\n" on
// standard error. Async-signal-safe.
[[noreturn]] void awaitCrashEnding();

// Runs work(context), which follows a report that is whole (the trace's
// end), where the calling thread need not wait for it: on the crash
// reporter's thread, for kAfterReportNanos at the most. Work that blocks
// there (on a lock an interrupted thread holds, on a file nobody reads)
// only costs what it would have added. Runs on the calling thread, without
// a bound, where there is no reporter (no crash handlers, a forked child).
// False when the work had not finished in time. For the way to the end of
// the process: lending to the reporter may stay shut afterwards.
bool runAfterCrashReport(void (*work)(void*), void* context);

// For tests. `hook` runs on the winner right after its claim, before its
// report writes anything (in the fatal-signal handler for a signal's
// report, so it must be async-signal-safe there); nullptr removes it. The
// count is of the claims that found the ending taken, each then waiting or
// folded into the report under way. Both async-signal-safe.
void setCrashEndingClaimedHookForTesting(void (*hook)());
int crashEndingsTurnedAway();

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_CRASH_ENDING_H_
