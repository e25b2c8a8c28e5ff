#ifndef RUNNER_DEBUGGING_INTERNAL_SYMBOLIZER_SESSION_H_
#define RUNNER_DEBUGGING_INTERNAL_SYMBOLIZER_SESSION_H_

// libdwfl's view of the process for the symboliser: one shared by every
// caller in turn, one of a caller's own when the shared one stays busy,
// and the crash reporter's, which no other thread touches.

#include <elfutils/libdwfl.h>

#include <mutex>
#include <span>
#include <string>

#include "runner/debugging/internal/slim_debug_files.h"

namespace runner::platform::symbolizer_internal {

// A view of the process's modules, reported from /proc/self/maps.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The module holding `address`; a miss reports the modules again once, for
  // libraries loaded since.
  Dwfl_Module* moduleAt(Dwarf_Addr address);

  void resetMissState() { reportedAgain_ = false; }

  // Lookups of `addresses` are about to run on this thread, until
  // finishLookups: separate debug files are read only for the units these
  // need (slim_debug_files.h), and the view is opened anew when an earlier
  // one lacks some.
  void prepareLookups(std::span<const Dwarf_Addr> addresses);
  void finishLookups() { slimFiles_.finish(); }

 private:
  void report();

  Dwfl* dwfl_;
  bool reportedAgain_ = false;
  SlimDebugFiles slimFiles_;
};

// The process-wide session and the lock it is used under; a session is
// not thread-safe. Both are leaked on purpose, so that crash reports still
// work while static destructors run.
Session& sharedSession();

// The crash reporter's own session, made when it first symbolises a
// report (internal/report_heap.h). For the reporter alone; takes no lock.
Session& reporterSession();

// Takes the shared session's lock, waiting two seconds at most: a crash
// can strike while another thread symbolises. Not owned when the wait ran
// out; the caller then opens a session of its own.
std::unique_lock<std::mutex> lockSession();

// The module's build id in lower-case hex; empty without one.
std::string buildIdOf(Dwfl_Module* module);

}  // namespace runner::platform::symbolizer_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_SYMBOLIZER_SESSION_H_
