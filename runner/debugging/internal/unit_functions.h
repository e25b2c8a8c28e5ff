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
  // Walks the top of the unit whose DIE is `unit`, which must outlive this.
  explicit UnitFunctions(Dwarf_Die* unit);

  // The function whose code holds `address` (an address of the unit's
  // file), the innermost when several do; false when none does. Not const:
  // an address that no function at the top of the unit holds has the whole
  // unit walked, once. Code can sit below entries that have none of their
  // own: the out-of-line instance of a lambda's static invoker sits in the
  // lambda's class, inside the abstract function that defines the lambda
  // (call_once's).
  bool find(Dwarf_Addr address, Dwarf_Die* function);

 private:
  struct Range {
    Dwarf_Addr start;
    Dwarf_Addr end;
    std::size_t function;
  };

  // The functions below `parent`: in the namespaces only, or everywhere.
  void collect(Dwarf_Die* parent, bool everywhere, int depth);
  bool findCollected(Dwarf_Addr address, Dwarf_Die* function) const;

  Dwarf_Die unit_;
  bool walkedWhole_ = false;
  std::vector<Dwarf_Die> functions_;
  std::vector<Range> ranges_;
};

}  // namespace runner::platform::symbolizer_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_UNIT_FUNCTIONS_H_
