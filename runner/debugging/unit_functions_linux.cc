#include "runner/debugging/internal/unit_functions.h"

#include <dwarf.h>

#include "runner/debugging/internal/libdw_loader.h"

namespace runner::platform::symbolizer_internal {

namespace {

const libdw::Functions& dw() { return libdw::functions(); }

// Deeper than any unit GCC writes; a broken file stops here.
constexpr int kMaxDepth = 64;

// Entries below which no function's own code sits: an inlined instance
// holds only the inlined code and its variables, a call site only the
// values of its arguments. Inlined instances are most of a unit.
bool holdsNoFunctions(int tag) {
  return tag == DW_TAG_inlined_subroutine || tag == DW_TAG_call_site ||
         tag == DW_TAG_GNU_call_site || tag == DW_TAG_formal_parameter || tag == DW_TAG_variable;
}

}  // namespace

// Nearly every function's code is at the top of its unit or in its
// namespaces; the classes, with their many member declarations, are walked
// only for an address no function there holds. The code of two functions
// never overlaps, so a function found at the top is the only one.
UnitFunctions::UnitFunctions(Dwarf_Die* unit) : unit_(*unit) { collect(&unit_, false, 0); }

void UnitFunctions::collect(Dwarf_Die* parent, bool everywhere, int depth) {
  Dwarf_Die child;
  if (depth == kMaxDepth || dw().dwarf_child(parent, &child) != 0) return;
  do {
    const int tag = dw().dwarf_tag(&child);
    if (holdsNoFunctions(tag)) continue;
    if (tag == DW_TAG_subprogram) {
      Dwarf_Addr base = 0;
      Dwarf_Addr start = 0;
      Dwarf_Addr end = 0;
      bool hasCode = false;
      for (ptrdiff_t offset = 0;
           (offset = dw().dwarf_ranges(&child, offset, &base, &start, &end)) > 0;) {
        ranges_.push_back({start, end, functions_.size()});
        hasCode = true;
      }
      if (hasCode) functions_.push_back(child);
    }
    if (everywhere || tag == DW_TAG_namespace) collect(&child, everywhere, depth + 1);
  } while (dw().dwarf_siblingof(&child, &child) == 0);
}

bool UnitFunctions::find(Dwarf_Addr address, Dwarf_Die* function) {
  if (findCollected(address, function)) return true;
  if (walkedWhole_) return false;
  walkedWhole_ = true;
  functions_.clear();
  ranges_.clear();
  collect(&unit_, true, 0);
  return findCollected(address, function);
}

bool UnitFunctions::findCollected(Dwarf_Addr address, Dwarf_Die* function) const {
  const Range* best = nullptr;
  for (const Range& range : ranges_) {
    if (range.start <= address && address < range.end &&
        (best == nullptr || range.end - range.start < best->end - best->start)) {
      best = &range;
    }
  }
  if (best == nullptr) return false;
  *function = functions_[best->function];
  return true;
}

}  // namespace runner::platform::symbolizer_internal
