#include "runner/debugging/internal/unit_functions.h"

#include <dwarf.h>

#include "runner/debugging/internal/libdw_loader.h"

namespace runner::platform::symbolizer_internal {

namespace {

const libdw::Functions& dw() { return libdw::functions(); }

// Deeper than any unit GCC writes; a broken file stops here.
constexpr int kMaxDepth = 64;

}  // namespace

UnitFunctions::UnitFunctions(Dwarf_Die* unit) { collect(unit, 0); }

void UnitFunctions::collect(Dwarf_Die* parent, int depth) {
  Dwarf_Die child;
  if (depth == kMaxDepth || dw().dwarf_child(parent, &child) != 0) return;
  do {
    if (dw().dwarf_tag(&child) == DW_TAG_subprogram) {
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
    collect(&child, depth + 1);
  } while (dw().dwarf_siblingof(&child, &child) == 0);
}

bool UnitFunctions::find(Dwarf_Addr address, Dwarf_Die* function) const {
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
