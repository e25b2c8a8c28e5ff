// The pthread lock and wait functions, interposed for the wait recorder
// (runner/recorders/wait_recorder.h). Only the runner's executables link
// this file (runner_wait_hooks), like the counting allocation functions;
// a definition in the executable comes first in symbol lookup, so the
// calls of the C++ library (std::mutex, std::condition_variable,
// std::thread::join) and of every other library land here too. Each
// forwards to the next definition, found with dlsym(RTLD_NEXT): the C
// library's, or a sanitizer's interceptor in front of it.
//
// While no recording is on, a hook costs a load and a branch before the
// forward. While it is on, a lock first tries without waiting; only when
// that fails is the wait timed and reported, so an uncontended lock costs
// one extra try.
//
// Covered: pthread_mutex_lock, _timedlock, _clocklock (std::mutex,
// std::timed_mutex), pthread_rwlock_rdlock and _wrlock (std::shared_mutex),
// pthread_cond_wait, _timedwait, _clockwait (std::condition_variable),
// sem_wait, sem_timedwait, pthread_join (std::thread::join). Not covered:
// waits the C library makes internally, the timed rwlock forms, futex
// waits made directly (std::atomic::wait, std::counting_semaphore,
// std::latch), and waits in system calls (read, poll, sleep).
//
// ThreadSanitizer intercepts these same functions to follow the
// synchronisation of the program, so its builds leave them alone.

#if !defined(__SANITIZE_THREAD__)

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include "runner/platform/clock.h"
#include "runner/recorders/next_definition.h"
#include "runner/recorders/wait_recorder.h"

namespace {

using runner::platform::CodeRange;
using runner::platform::measuringWaits;
using runner::platform::monotonicNanos;
using runner::platform::recordWait;
using runner::platform::WaitKind;

// The hooks live in this section, whose bounds the linker provides, so the
// recorder can leave their frames out of the stacks.
#define SHARDING_WAIT_HOOK __attribute__((section("sharding_wait_hooks"), visibility("default")))
extern "C" const char __start_sharding_wait_hooks[];
extern "C" const char __stop_sharding_wait_hooks[];

CodeRange hookCode() {
  return {reinterpret_cast<std::uintptr_t>(__start_sharding_wait_hooks),
          reinterpret_cast<std::uintptr_t>(__stop_sharding_wait_hooks)};
}

template <typename Function>
using Next = runner::platform::NextDefinition<Function>;

// The condition variable functions have an older version beside the
// current one; the C library's headers bind to the current one.
constinit Next<int (*)(pthread_mutex_t*)> nextMutexLock{"pthread_mutex_lock", nullptr};
constinit Next<int (*)(pthread_mutex_t*)> nextMutexTrylock{"pthread_mutex_trylock", nullptr};
constinit Next<int (*)(pthread_mutex_t*, const timespec*)> nextMutexTimedlock{
    "pthread_mutex_timedlock", nullptr};
constinit Next<int (*)(pthread_mutex_t*, clockid_t, const timespec*)> nextMutexClocklock{
    "pthread_mutex_clocklock", nullptr};
constinit Next<int (*)(pthread_rwlock_t*)> nextRdlock{"pthread_rwlock_rdlock", nullptr};
constinit Next<int (*)(pthread_rwlock_t*)> nextTryRdlock{"pthread_rwlock_tryrdlock", nullptr};
constinit Next<int (*)(pthread_rwlock_t*)> nextWrlock{"pthread_rwlock_wrlock", nullptr};
constinit Next<int (*)(pthread_rwlock_t*)> nextTryWrlock{"pthread_rwlock_trywrlock", nullptr};
constinit Next<int (*)(pthread_cond_t*, pthread_mutex_t*)> nextCondWait{"pthread_cond_wait",
                                                                        "GLIBC_2.3.2"};
constinit Next<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)> nextCondTimedwait{
    "pthread_cond_timedwait", "GLIBC_2.3.2"};
constinit Next<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)>
    nextCondClockwait{"pthread_cond_clockwait", nullptr};
constinit Next<int (*)(sem_t*)> nextSemWait{"sem_wait", nullptr};
constinit Next<int (*)(sem_t*)> nextSemTrywait{"sem_trywait", nullptr};
constinit Next<int (*)(sem_t*, const timespec*)> nextSemTimedwait{"sem_timedwait", nullptr};
constinit Next<int (*)(pthread_t, void**)> nextJoin{"pthread_join", nullptr};

__attribute__((constructor)) void findNextDefinitions() {
  nextMutexLock.find();
  nextMutexTrylock.find();
  nextMutexTimedlock.find();
  nextMutexClocklock.find();
  nextRdlock.find();
  nextTryRdlock.find();
  nextWrlock.find();
  nextTryWrlock.find();
  nextCondWait.find();
  nextCondTimedwait.find();
  nextCondClockwait.find();
  nextSemWait.find();
  nextSemTrywait.find();
  nextSemTimedwait.find();
  nextJoin.find();
}

// Times `wait` and reports it.
template <typename Wait>
[[gnu::always_inline]] inline int timed(WaitKind kind, Wait wait) {
  const std::int64_t start = monotonicNanos();
  const int result = wait();
  recordWait(kind, monotonicNanos() - start, hookCode());
  return result;
}

// A lock: tried first, timed only when busy. A try that fails for another
// reason than a holder (an owner that died, a recursion limit) answers the
// same as the lock would.
template <typename Try, typename Lock>
[[gnu::always_inline]] inline int contended(Try tryLock, Lock lock) {
  const int tried = tryLock();
  if (tried != EBUSY) return tried;
  return timed(WaitKind::kLock, lock);
}

// sem_wait reports through errno; sem_trywait fails with EAGAIN when it
// would have to wait.
template <typename Wait>
[[gnu::always_inline]] inline int semaphore(sem_t* sem, Wait wait) {
  if (nextSemTrywait.get()(sem) == 0) return 0;
  if (errno != EAGAIN) return -1;
  return timed(WaitKind::kOther, wait);
}

}  // namespace

extern "C" {

SHARDING_WAIT_HOOK int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (!measuringWaits()) [[likely]]
    return nextMutexLock.get()(mutex);
  return contended([&] { return nextMutexTrylock.get()(mutex); },
                   [&] { return nextMutexLock.get()(mutex); });
}

SHARDING_WAIT_HOOK int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* deadline) {
  if (!measuringWaits()) [[likely]]
    return nextMutexTimedlock.get()(mutex, deadline);
  return contended([&] { return nextMutexTrylock.get()(mutex); },
                   [&] { return nextMutexTimedlock.get()(mutex, deadline); });
}

SHARDING_WAIT_HOOK int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                               const timespec* deadline) {
  if (!measuringWaits()) [[likely]]
    return nextMutexClocklock.get()(mutex, clock, deadline);
  return contended([&] { return nextMutexTrylock.get()(mutex); },
                   [&] { return nextMutexClocklock.get()(mutex, clock, deadline); });
}

SHARDING_WAIT_HOOK int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
  if (!measuringWaits()) [[likely]]
    return nextRdlock.get()(lock);
  return contended([&] { return nextTryRdlock.get()(lock); },
                   [&] { return nextRdlock.get()(lock); });
}

SHARDING_WAIT_HOOK int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
  if (!measuringWaits()) [[likely]]
    return nextWrlock.get()(lock);
  return contended([&] { return nextTryWrlock.get()(lock); },
                   [&] { return nextWrlock.get()(lock); });
}

SHARDING_WAIT_HOOK int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  if (!measuringWaits()) [[likely]]
    return nextCondWait.get()(cond, mutex);
  return timed(WaitKind::kOther, [&] { return nextCondWait.get()(cond, mutex); });
}

SHARDING_WAIT_HOOK int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                              const timespec* deadline) {
  if (!measuringWaits()) [[likely]]
    return nextCondTimedwait.get()(cond, mutex, deadline);
  return timed(WaitKind::kOther, [&] { return nextCondTimedwait.get()(cond, mutex, deadline); });
}

SHARDING_WAIT_HOOK int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                              clockid_t clock, const timespec* deadline) {
  if (!measuringWaits()) [[likely]]
    return nextCondClockwait.get()(cond, mutex, clock, deadline);
  return timed(WaitKind::kOther,
               [&] { return nextCondClockwait.get()(cond, mutex, clock, deadline); });
}

SHARDING_WAIT_HOOK int sem_wait(sem_t* sem) {
  if (!measuringWaits()) [[likely]]
    return nextSemWait.get()(sem);
  return semaphore(sem, [&] { return nextSemWait.get()(sem); });
}

SHARDING_WAIT_HOOK int sem_timedwait(sem_t* sem, const timespec* deadline) {
  if (!measuringWaits()) [[likely]]
    return nextSemTimedwait.get()(sem, deadline);
  return semaphore(sem, [&] { return nextSemTimedwait.get()(sem, deadline); });
}

SHARDING_WAIT_HOOK int pthread_join(pthread_t thread, void** result) {
  if (!measuringWaits()) [[likely]]
    return nextJoin.get()(thread, result);
  return timed(WaitKind::kOther, [&] { return nextJoin.get()(thread, result); });
}

}  // extern "C"

#endif  // !defined(__SANITIZE_THREAD__)
