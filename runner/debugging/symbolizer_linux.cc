// The symboliser on elfutils' libdwfl: ELF symbols name the code itself,
// DWARF gives source lines and the functions inlined at a pc.

#include <dwarf.h>
#include <setjmp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runner/debugging/executable_mappings.h"
#include "runner/debugging/internal/dwarf_names.h"
#include "runner/debugging/internal/libdw_loader.h"
#include "runner/debugging/internal/report_heap.h"
#include "runner/debugging/internal/symbolizer_failures.h"
#include "runner/debugging/internal/symbolizer_session.h"
#include "runner/debugging/internal/unit_functions.h"
#include "runner/debugging/symbolizer.h"

namespace runner::platform {
namespace {

using namespace symbolizer_internal;

// Loaded by the time anything here runs: symbolizePcs asks first.
const libdw::Functions& dw() { return libdw::functions(); }

bool isSanitizerRuntime(std::string_view modulePath) {
  const std::size_t slash = modulePath.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? modulePath : modulePath.substr(slash + 1);
  for (std::string_view prefix : {"libtsan", "libasan", "libubsan", "liblsan"}) {
    if (base.starts_with(prefix)) return true;
  }
  return false;
}

bool holdsCode(int tag) {
  return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine ||
         tag == DW_TAG_lexical_block;
}

// Appends to `path` the DIEs below `parent` that hold `address`, outermost
// first; false when none does.
bool appendScopesHolding(Dwarf_Die* parent, Dwarf_Addr address, std::vector<Dwarf_Die>* path) {
  Dwarf_Die child;
  if (dw().dwarf_child(parent, &child) != 0) return false;
  do {
    if (holdsCode(dw().dwarf_tag(&child))) {
      if (dw().dwarf_haspc(&child, address) == 1) {
        path->push_back(child);
        appendScopesHolding(&path->back(), address, path);
        return true;
      }
      // An inlined instance's code is within its own range.
      if (dw().dwarf_tag(&child) != DW_TAG_subprogram) continue;
    }
    if (appendScopesHolding(&child, address, path)) return true;
  } while (dw().dwarf_siblingof(&child, &child) == 0);
  return false;
}

// The scopes that physically hold `address`, innermost first: inlined
// instances and blocks up to the function that holds the code.
std::vector<Dwarf_Die> scopesHolding(UnitFunctions& functions, Dwarf_Addr address) {
  std::vector<Dwarf_Die> found(1);
  if (!functions.find(address, &found[0])) return {};
  appendScopesHolding(&found[0], address, &found);
  std::reverse(found.begin(), found.end());
  return found;
}

// The functions of each unit looked up so far, by the unit's DIE.
using UnitIndex = std::unordered_map<const void*, UnitFunctions>;

// Where the pc's code is: a return address points after its call.
Dwarf_Addr lookupAddress(PcQuery query) {
  return query.exact || query.pc == 0 ? query.pc : query.pc - 1;
}

SymbolizedPc symbolise(Session& session, UnitIndex& units, PcQuery query) {
  SymbolizedPc result;
  result.pc = query.pc;
  const Dwarf_Addr pc = query.pc;
  const Dwarf_Addr lookup = lookupAddress(query);
  Dwfl_Module* module = session.moduleAt(lookup);
  if (module == nullptr) {
    result.lines.push_back(SourceLine{"?", "", 0});
    return result;
  }
  Dwarf_Addr moduleStart = 0;
  Dwarf_Addr moduleEnd = 0;
  const char* moduleName = dw().dwfl_module_info(module, nullptr, &moduleStart, &moduleEnd, nullptr,
                                                 nullptr, nullptr, nullptr);
  result.modulePath = moduleName != nullptr ? moduleName : "?";
  // The file is named without the kernel's mark, as in the profiles'
  // mappings; its symbols come from the mapped file all the same.
  dropDeletedFileMark(&result.modulePath);
  // The build id is known once the module's ELF file is open.
  Dwarf_Addr elfBias = 0;
  if (dw().dwfl_module_getelf(module, &elfBias) != nullptr)
    result.moduleBuildId = buildIdOf(module);
  result.moduleStart = moduleStart;
  result.moduleEnd = moduleEnd;
  result.moduleOffset = pc - moduleStart;
  result.inSanitizerRuntime = isSanitizerRuntime(result.modulePath);

  GElf_Off symbolOffset = 0;
  GElf_Sym symbol;
  const char* symbolName =
      dw().dwfl_module_addrinfo(module, lookup, &symbolOffset, &symbol, nullptr, nullptr, nullptr);
  SourceLine physical;
  if (symbolName != nullptr) {
    physical.function = demangle(symbolName);
    result.symbolOffset = pc - (lookup - symbolOffset);
    result.hasSymbolOffset = true;
  } else {
    physical.function = "?";
  }

  std::string file;
  int line = 0;
  if (Dwfl_Line* lineRecord = dw().dwfl_module_getsrc(module, lookup)) {
    if (const char* name =
            dw().dwfl_lineinfo(lineRecord, nullptr, &line, nullptr, nullptr, nullptr)) {
      file = name;
    }
  }

  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dw().dwfl_module_addrdie(module, lookup, &bias);
  std::vector<Dwarf_Die> scopes;
  if (cu != nullptr) {
    UnitFunctions& functions = units.try_emplace(cu->addr, cu).first->second;
    scopes = scopesHolding(functions, lookup - bias);
  }
  for (Dwarf_Die& scope : scopes) {
    const int tag = dw().dwarf_tag(&scope);
    if (tag == DW_TAG_subprogram) {
      // The ELF symbol names the code itself, clones included; the debug
      // information only stands in when there is no symbol.
      if (symbolName == nullptr) physical.function = dieName(&scope);
      break;
    }
    if (tag != DW_TAG_inlined_subroutine) continue;
    result.lines.push_back(SourceLine{dieName(&scope), file, line});
    callSite(cu, &scope, &file, &line);
  }
  physical.file = std::move(file);
  physical.line = line;
  result.lines.push_back(std::move(physical));
  return result;
}

// The lookups of symbolizeWith, in a frame of their own, so that nothing of
// theirs lives across its sigsetjmp: a jump back could find such a
// variable clobbered. The recovery point is cleared on every way out.
__attribute__((noinline)) std::vector<SymbolizedPc> lookUp(Session& session,
                                                           std::span<const PcQuery> queries,
                                                           sigjmp_buf* recovery) {
  const FaultRecoveryPoint point(recovery);
  std::vector<SymbolizedPc> results;
  results.reserve(queries.size());
  session.resetMissState();
  std::vector<Dwarf_Addr> addresses;
  addresses.reserve(queries.size());
  for (const PcQuery& query : queries) addresses.push_back(lookupAddress(query));
  session.prepareLookups(addresses);
  // A recursing stack repeats a few pcs many times: each is looked up once.
  std::unordered_map<std::uintptr_t, std::size_t> seen[2];
  UnitIndex units;
  for (const PcQuery& query : queries) {
    auto [at, isNew] = seen[query.exact].try_emplace(query.pc, results.size());
    results.push_back(isNew ? symbolise(session, units, query) : results[at->second]);
  }
  session.finishLookups();
  return results;
}

std::vector<SymbolizedPc> symbolizeWith(Session& session, std::span<const PcQuery> queries) {
  if (libdwBroken()) throw std::bad_alloc();
  sigjmp_buf recovery;
  // A fault inside libdw comes back here, past the lookups' frames: their
  // marks are gone with them, the escape cleared the recovery point.
  if (sigsetjmp(recovery, 1) != 0) {
    session.finishLookups();
    symbolising = false;
    markLibdwBroken();
    throw std::bad_alloc();
  }
  return lookUp(session, queries, &recovery);
}

}  // namespace

std::vector<SymbolizedPc> symbolizePcs(std::span<const PcQuery> queries) {
  if (symbolizer_internal::libdwBroken()) throw std::bad_alloc();
  // Loads the library, or throws why it can't be had.
  const libdw::Functions& library = libdw::functions();
  // The libraries' thread-local error codes are allocated on a thread's
  // first use, and the dynamic loader ends the process when it finds no
  // memory for them: they are had here, before the lookups take what
  // memory there is.
  library.dwfl_errno();
  library.elf_errno();
  // The crash reporter's own view: the shared one may be held by the
  // crashed thread, and its blocks live in the arenas of the threads that
  // grew it.
  if (stack_internal::writesCrashReport()) return symbolizeWith(reporterSession(), queries);
  const std::unique_lock<std::mutex> lock = symbolizer_internal::lockSession();
  if (lock.owns_lock()) return symbolizeWith(symbolizer_internal::sharedSession(), queries);
  symbolizer_internal::Session own;
  return symbolizeWith(own, queries);
}

}  // namespace runner::platform
