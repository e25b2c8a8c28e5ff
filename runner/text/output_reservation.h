#ifndef RUNNER_TEXT_OUTPUT_RESERVATION_H_
#define RUNNER_TEXT_OUTPUT_RESERVATION_H_

// Handing both standard streams to one thread for good, so that a crash
// report is the last thing the run writes.

namespace runner {

// Makes the calling thread the only one whose writeOut/writeErr calls still
// go out; any other thread that writes afterwards blocks for good. A thread
// that is about to end the process as a crash (the time limit) calls this
// first, so the rest of the run can't slip a result line or a verdict in
// before the process ends. Async-signal-safe.
void reserveOutputForCrash();

// Returns at once unless another thread has reserved the output, and then
// never: the calling thread blocks for good. writeOut and writeErr call
// this before each write.
void waitUnlessOutputIsOurs();

}  // namespace runner

#endif  // RUNNER_TEXT_OUTPUT_RESERVATION_H_
