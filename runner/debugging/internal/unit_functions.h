#ifndef RUNNER_DEBUGGING_INTERNAL_UNIT_FUNCTIONS_H_
#define RUNNER_DEBUGGING_INTERNAL_UNIT_FUNCTIONS_H_

// The functions with machine code in one compilation unit, with the address
// ranges of each, found in one walk of the unit. Every lookup in the unit
// then goes straight to the function at its pc, where a search by pc walks
// the whole unit each time (a unit of the runner holds tens of thousands of
// entries, for its templates).

#include <elfutils/libdw.h>

#include <cstddef>
#include <vector>

namespace runner::platform::symbolizer_internal {

class UnitFunctions {
 public:
  // Walks the unit whose DIE is `unit`, which must outlive this.
  explicit UnitFunctions(Dwarf_Die* unit);

  // The function whose code holds `address` (an address of the unit's
  // file), the innermost when several do; false when none does. Code can
  // sit below entries that have none of their own: the out-of-line instance
  // of a lambda's static invoker sits in the lambda's class, inside the
  // abstract function that defines the lambda (call_once's).
  bool find(Dwarf_Addr address, Dwarf_Die* function) const;

 private:
  struct Range {
    Dwarf_Addr start;
    Dwarf_Addr end;
    std::size_t function;
  };

  void collect(Dwarf_Die* parent, int depth);

  std::vector<Dwarf_Die> functions_;
  std::vector<Range> ranges_;
};

}  // namespace runner::platform::symbolizer_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_UNIT_FUNCTIONS_H_
