#ifndef RUNNER_TRACE_PLATFORM_THREADS_H_
#define RUNNER_TRACE_PLATFORM_THREADS_H_

// Puts the runner's own threads into traces: each under the name stack
// dumps show, with a span for its life, and the crash reporter's report as
// the process's exit.

namespace runner::trace {

// Makes the runner's threads (the output reader, the alarm, the benchmark
// task, the crash reporter, the recorders' threads) report to the tracer
// from now on. On a crash the reporter
// records the exit and stops tracing, so the trace is complete in its file.
void tracePlatformThreads();

}  // namespace runner::trace

#endif  // RUNNER_TRACE_PLATFORM_THREADS_H_
