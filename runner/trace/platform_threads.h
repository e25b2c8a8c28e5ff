#ifndef RUNNER_TRACE_PLATFORM_THREADS_H_
#define RUNNER_TRACE_PLATFORM_THREADS_H_

// Puts the threads that the platform starts for the runner into traces:
// each under its name, with a span for its life, and the crash reporter's
// report as the process's exit.

namespace runner::trace {

// Makes the platform's threads (the capture reader, the alarm's timer, the
// crash reporter) report to the tracer from now on. On a crash the reporter
// records the exit and stops tracing, so the trace is complete in its file.
void tracePlatformThreads();

}  // namespace runner::trace

#endif  // RUNNER_TRACE_PLATFORM_THREADS_H_
