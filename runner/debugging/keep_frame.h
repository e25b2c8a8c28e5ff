#ifndef RUNNER_DEBUGGING_KEEP_FRAME_H_
#define RUNNER_DEBUGGING_KEEP_FRAME_H_

// For code whose frames a stack must show (the panic path, and the tests
// and fixtures that check captured stacks): placed after a call or throw,
// it keeps that call from being the function's last act, a tail call that
// would take the calling frame off the stack.
#define SHARDING_KEEP_FRAME() asm volatile("" ::: "memory")

#endif  // RUNNER_DEBUGGING_KEEP_FRAME_H_
