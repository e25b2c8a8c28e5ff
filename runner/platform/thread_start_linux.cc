// Threads on pthreads with an explicit stack size. The alternate signal
// stack is mapped by the starting thread, so that every failure is known
// before startThread returns, and installed by the new thread itself (a
// thread's alternate stack is its own).

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "runner/platform/fd_io.h"
#include "runner/platform/signal_stack.h"
#include "runner/platform/thread_observer.h"
#include "runner/platform/thread_start.h"

namespace runner::platform {
namespace {

static_assert(sizeof(pthread_t) == sizeof(unsigned long));

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSanitizerStackFactor = 4;
#else
constexpr std::size_t kSanitizerStackFactor = 1;
#endif

// What the new thread takes over.
struct Launch {
  std::function<void()> body;
  SignalStack signalStack;
  std::string name;
  // The mask the thread runs its body with.
  sigset_t signalMask;
};

// Set first thing on every thread startThread starts; read in signal
// handlers on the thread itself.
constinit thread_local bool runnersOwnThread __attribute__((tls_model("initial-exec"))) = false;

void* runLaunched(void* raw) {
  // Owned here, so the signal stack is released however the thread ends:
  // by returning or by pthread_exit, which unwinds through this frame.
  const std::unique_ptr<Launch> launch(static_cast<Launch*>(raw));
  runnersOwnThread = true;
  std::string ignored;
  // A refusal leaves the thread without one; it still runs, and a crash on
  // it is still reported unless it overflows its stack.
  launch->signalStack.installOnThisThread(&ignored);
  ::pthread_setname_np(::pthread_self(), launch->name.c_str());
  // Still with every signal blocked: a sampler arms the thread's timer
  // before the thread runs anything of its own.
  notifyThreadStarting();
  ::pthread_sigmask(SIG_SETMASK, &launch->signalMask, nullptr);
  notifyThreadStarted(launch->name);
  launch->body();
  notifyThreadEnding(launch->name);
  return nullptr;
}

std::string failure(const ThreadSettings& settings, const std::string& reason) {
  return "cannot start " + std::string(settings.description) + ": " + reason;
}

}  // namespace

SHARDING_IN_SIGNAL_HANDLER bool onRunnersOwnThread() { return runnersOwnThread; }

RunnerThread::~RunnerThread() {
  if (joinable_) std::terminate();
}

RunnerThread::RunnerThread(RunnerThread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), joinable_(std::exchange(other.joinable_, false)) {}

RunnerThread& RunnerThread::operator=(RunnerThread&& other) noexcept {
  if (joinable_) std::terminate();
  handle_ = std::exchange(other.handle_, 0);
  joinable_ = std::exchange(other.joinable_, false);
  return *this;
}

void RunnerThread::join() {
  ::pthread_join(static_cast<pthread_t>(handle_), nullptr);
  joinable_ = false;
}

void RunnerThread::detach() {
  ::pthread_detach(static_cast<pthread_t>(handle_));
  joinable_ = false;
}

bool startThread(const ThreadSettings& settings, std::function<void()> body, RunnerThread* thread,
                 std::string* error) {
  std::unique_ptr<Launch> launch(new (std::nothrow) Launch);
  if (launch == nullptr) {
    *error = failure(settings, errnoText(ENOMEM));
    return false;
  }
  std::string reason;
  if (!launch->signalStack.map(&reason)) {
    *error = failure(settings, reason);
    return false;
  }
  try {
    launch->body = std::move(body);
    launch->name.assign(settings.name.substr(0, 15));
  } catch (const std::bad_alloc&) {
    *error = failure(settings, errnoText(ENOMEM));
    return false;
  }

  // The new thread starts with every signal blocked (it inherits the mask
  // in force at pthread_create) until it has its alternate stack.
  sigset_t all;
  sigfillset(&all);
  sigset_t starting;
  ::pthread_sigmask(SIG_SETMASK, &all, &starting);
  launch->signalMask = settings.blocksAllSignals ? all : starting;
  pthread_t handle;
  pthread_attr_t attributes;
  int result = ::pthread_attr_init(&attributes);
  if (result == 0) {
    result = ::pthread_attr_setstacksize(&attributes, settings.stackBytes * kSanitizerStackFactor);
    if (result == 0) result = ::pthread_create(&handle, &attributes, runLaunched, launch.get());
    ::pthread_attr_destroy(&attributes);
  }
  ::pthread_sigmask(SIG_SETMASK, &starting, nullptr);
  if (result == 0) {
    static_cast<void>(launch.release());  // runLaunched owns it now
    thread->handle_ = static_cast<unsigned long>(handle);
    thread->joinable_ = true;
    return true;
  }
  *error = failure(settings, errnoText(result));
  return false;
}

}  // namespace runner::platform
