/*
 * Keeps process-wide function pointers in atomics and calls them when a thread starts or ends or a
 * crash is reported. The setters store with release and the notify functions load with acquire, so
 * whatever was written before a hook was installed is visible when it runs. A null pointer means
 * that nobody listens, and that call is skipped.
 */
#include "runner/platform/thread_observer.h"

#include <atomic>

namespace runner::platform {

namespace {

// Each hook on its own: a reader sees each one either before or after it is
// set, never torn.
std::atomic<void (*)(std::string_view)> startedHook{nullptr};
std::atomic<void (*)(std::string_view)> endingHook{nullptr};
std::atomic<void (*)(std::string_view, std::int64_t)> crashReportedHook{nullptr};
std::atomic<void (*)()> startingHook{nullptr};
std::atomic<void (*)()> crashReportedAfterObserver{nullptr};

void call(const std::atomic<void (*)(std::string_view)>& hook, std::string_view text) {
  // Loaded once into fn, so a hook cleared between the test and the call can't make it null.
  if (auto* fn = hook.load(std::memory_order_acquire)) fn(text);
}

}  // namespace

void setThreadObserver(const ThreadObserver& observer) {
  startedHook.store(observer.started, std::memory_order_release);
  endingHook.store(observer.ending, std::memory_order_release);
  crashReportedHook.store(observer.crashReported, std::memory_order_release);
}

void setThreadStartingHook(void (*hook)()) { startingHook.store(hook, std::memory_order_release); }

void setCrashReportedHook(void (*hook)()) {
  crashReportedAfterObserver.store(hook, std::memory_order_release);
}

void notifyThreadStarting() {
  if (auto* fn = startingHook.load(std::memory_order_acquire)) fn();
}

void notifyThreadStarted(std::string_view name) { call(startedHook, name); }

void notifyThreadEnding(std::string_view name) { call(endingHook, name); }

void notifyCrashReported(std::string_view signalName, std::int64_t signalNanos) {
  if (auto* fn = crashReportedHook.load(std::memory_order_acquire)) fn(signalName, signalNanos);
  // Tested on its own, so it runs even with no observer installed.
  if (auto* fn = crashReportedAfterObserver.load(std::memory_order_acquire)) fn();
}

}  // namespace runner::platform
