#include "runner/debugging/symbolize_with_room.h"

#include <exception>
#include <utility>

#include "runner/debugging/internal/crash_reporter.h"
#include "runner/platform/stack_room.h"
#include "runner/platform/thread_start.h"

namespace runner::platform {

std::vector<SymbolizedPc> symbolizePcsWithRoom(std::span<const PcQuery> queries) {
  struct Lent {
    std::span<const PcQuery> queries;
    std::vector<SymbolizedPc> answer;
    std::exception_ptr failure;
  } lent{queries, {}, nullptr};
  auto symbolize = [](void* context) {
    auto* work = static_cast<Lent*>(context);
    try {
      work->answer = symbolizePcs(work->queries);
    } catch (...) {
      work->failure = std::current_exception();
    }
  };
  // A thread with room does the work itself: its allocations then come
  // from the arena it already has, not one for the reporter, which a
  // process short of address space may not get.
  const bool roomHere = stackRoomLeft() >= kSymbolizingStack / 2;
  if (roomHere || !stack_internal::runOnReporterThread(symbolize, &lent)) symbolize(&lent);
  if (lent.failure) std::rethrow_exception(lent.failure);
  return std::move(lent.answer);
}

}  // namespace runner::platform
