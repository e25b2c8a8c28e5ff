// A library whose constructor has a thread of its own call each wait hook
// once while the dynamic loader holds its lock for the constructor. A hook
// that entered the loader then would wait until the constructor returned,
// as one interrupted inside the loader keeps a crash report from loading
// the symboliser. The constructor waits a bounded time, far beyond what the
// calls take, and leaves in hookCallsFinished whether they finished.

#include <linux/futex.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>

extern "C" {
__attribute__((visibility("default"))) int hookCallsFinished = 0;
}

namespace {

constexpr time_t kBoundSeconds = 60;

enum Outcome : int { kRunning, kAllCalled, kWakerNotStarted };
std::atomic<int> finished{kRunning};
static_assert(sizeof(std::atomic<int>) == sizeof(int));

long futex(std::atomic<int>* word, int op, int value, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

struct Condition {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool woken = false;
};

// Takes the mutex, which the waiter gives up only inside pthread_cond_wait.
void* wake(void* arg) {
  auto* condition = static_cast<Condition*>(arg);
  pthread_mutex_lock(&condition->mutex);
  condition->woken = true;
  pthread_cond_signal(&condition->cond);
  pthread_mutex_unlock(&condition->mutex);
  return nullptr;
}

// Nothing here waits on another thread but pthread_cond_wait, woken by
// `wake`; the timed forms get a deadline long gone.
void* callEveryHook(void*) {
  const timespec past{0, 0};
  Condition condition;
  pthread_mutex_t* mutex = &condition.mutex;
  pthread_mutex_lock(mutex);
  pthread_mutex_unlock(mutex);
  if (pthread_mutex_timedlock(mutex, &past) == 0) pthread_mutex_unlock(mutex);
  if (pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &past) == 0) pthread_mutex_unlock(mutex);

  pthread_rwlock_t rwlock = PTHREAD_RWLOCK_INITIALIZER;
  pthread_rwlock_rdlock(&rwlock);
  pthread_rwlock_unlock(&rwlock);
  pthread_rwlock_wrlock(&rwlock);
  pthread_rwlock_unlock(&rwlock);

  pthread_mutex_lock(mutex);
  pthread_cond_timedwait(&condition.cond, mutex, &past);
  pthread_cond_clockwait(&condition.cond, mutex, CLOCK_MONOTONIC, &past);
  pthread_t waker;
  const bool started = pthread_create(&waker, nullptr, wake, &condition) == 0;
  while (started && !condition.woken) pthread_cond_wait(&condition.cond, mutex);
  pthread_mutex_unlock(mutex);
  if (started) pthread_join(waker, nullptr);

  sem_t semaphore;
  sem_init(&semaphore, 0, 2);
  sem_wait(&semaphore);
  sem_timedwait(&semaphore, &past);
  sem_destroy(&semaphore);

  finished.store(started ? kAllCalled : kWakerNotStarted, std::memory_order_release);
  futex(&finished, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
  return nullptr;
}

__attribute__((constructor)) void callHooksWhileLoaded() {
  pthread_t caller;
  if (pthread_create(&caller, nullptr, callEveryHook, nullptr) != 0) return;
  // Not joined: before the bound, the caller is done; after it, the caller
  // may be the one waiting for this constructor to return.
  pthread_detach(caller);
  timespec deadline;
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += kBoundSeconds;
  int outcome;
  while ((outcome = finished.load(std::memory_order_acquire)) == kRunning) {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      return;
    }
    const timespec second{1, 0};
    futex(&finished, FUTEX_WAIT_PRIVATE, kRunning, &second);
  }
  hookCallsFinished = outcome == kAllCalled ? 1 : 0;
}

}  // namespace
