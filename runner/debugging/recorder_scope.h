#ifndef RUNNER_DEBUGGING_RECORDER_SCOPE_H_
#define RUNNER_DEBUGGING_RECORDER_SCOPE_H_

// The mark of a thread that runs machinery the recorders must not see. The
// recorders run inside the functions they observe (operator new, the
// pthread lock functions) and call code (the unwinder) that may allocate
// or lock, which would land in a recorder again; they all check the mark
// first and then pass straight through, so no recorder ever runs inside
// another. Every stack walk sets it as well, whoever asked for the walk:
// the unwinder's own lock is machinery, not a wait of the code under test,
// and recording a wait for it would walk again inside it.

#include "runner/platform/config.h"
#include "runner/platform/signal_safe.h"

namespace runner::platform {

// Set while the calling thread is inside a recorder or the unwinder.
extern constinit thread_local bool insideRecorder __attribute__((tls_model("initial-exec")));

// Set for the whole life of a thread that does nothing but record (the
// trace writer, the CPU profile's collector): the CPU sampler leaves its
// samples out too. The other threads' time in the recorders stays in the
// CPU profile, as the cost of the code they interrupted.
extern constinit thread_local bool onRecorderThread __attribute__((tls_model("initial-exec")));

// Sets insideRecorder for its lifetime and restores what it was. Marked
// for the signal handlers that capture stacks, which use it too.
class RecorderScope {
 public:
  SHARDING_IN_SIGNAL_HANDLER RecorderScope() noexcept : was_(insideRecorder) {
    insideRecorder = true;
  }
  SHARDING_IN_SIGNAL_HANDLER ~RecorderScope() { insideRecorder = was_; }
  RecorderScope(const RecorderScope&) = delete;
  RecorderScope& operator=(const RecorderScope&) = delete;

 private:
  bool was_;
};

// Marks the calling thread as a recorder thread (onRecorderThread, and
// insideRecorder) for the rest of its life, its ending included (a signal
// still pending then is the thread's too): the first thing in such a
// thread's body, so that none of its waits, allocations or CPU time is
// recorded.
inline void markRecorderThread() noexcept {
  onRecorderThread = true;
  insideRecorder = true;
}

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_RECORDER_SCOPE_H_
