/*
 * Turns a function's DWARF entry into the qualified name a reader sees, and finds where an inlined
 * function was called from. dieName prefers the linkage name, which demangle makes readable;
 * without one it follows references to the declaration and builds the name from the scopes around
 * it. The libdw calls go through the table dw() returns.
 */
#include "runner/debugging/internal/dwarf_names.h"

#include <cxxabi.h>
#include <dwarf.h>

#include <cstdlib>
#include <cstring>

#include "runner/debugging/internal/libdw_loader.h"

namespace runner::platform::symbolizer_internal {

namespace {

const libdw::Functions& dw() { return libdw::functions(); }

// The integrating lookup also follows abstract origins and specifications, so an inlined instance
// without a name of its own still yields one. The text belongs to libdw and must not be freed.
const char* plainName(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  if (dw().dwarf_attr_integrate(die, DW_AT_name, &attribute) == nullptr) return nullptr;
  return dw().dwarf_formstring(&attribute);
}

// The demangled linkage name, which is fully qualified; empty without one.
std::string linkageName(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  for (int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
    if (dw().dwarf_attr_integrate(die, name, &attribute) != nullptr) {
      if (const char* linkage = dw().dwarf_formstring(&attribute)) return demangle(linkage);
    }
  }
  return "";
}

// The declaration that inlined instances and out-of-line definitions point
// back to; it sits in the scopes that qualify the name.
Dwarf_Die declarationOf(Dwarf_Die* die) {
  Dwarf_Die current = *die;
  // An inlined member function may take two hops: its abstract origin, then that entry's
  // specification inside the class. The bound keeps circular references in damaged debug
  // information from looping forever.
  for (int hops = 0; hops < 8; ++hops) {
    Dwarf_Attribute attribute;
    Dwarf_Die next;
    if ((dw().dwarf_attr(&current, DW_AT_abstract_origin, &attribute) == nullptr &&
         dw().dwarf_attr(&current, DW_AT_specification, &attribute) == nullptr) ||
        dw().dwarf_formref_die(&attribute, &next) == nullptr) {
      break;
    }
    current = next;
  }
  return current;
}

}  // namespace

std::string demangle(const char* name) {
  if (name == nullptr) return "?";
  // Versioned symbols ("__libc_start_main@@GLIBC_2.34") lose the version;
  // mangled names never hold an '@'.
  std::string plain(name, std::strcspn(name, "@"));
  int status = 0;
  char* readable = abi::__cxa_demangle(plain.c_str(), nullptr, nullptr, &status);
  // Names that aren't mangled, such as "main", fail to demangle and come back as they are.
  if (status != 0 || readable == nullptr) return plain;
  std::string result = readable;
  std::free(readable);
  // Copies the compiler made of a function ("f(int) [clone .constprop.0]",
  // "[clone .cold]") are that function to whoever reads the trace.
  const std::size_t clone = result.find(" [clone ");
  if (clone != std::string::npos) result.resize(clone);
  return result;
}

std::string dieName(Dwarf_Die* die) {
  std::string name = linkageName(die);
  if (!name.empty()) return name;
  Dwarf_Die declaration = declarationOf(die);
  const char* bare = plainName(&declaration);
  name = bare != nullptr ? bare : "?";
  Dwarf_Die* scopes = nullptr;
  const int scopeCount = dw().dwarf_getscopes_die(&declaration, &scopes);
  // Entry 0 is the declaration itself and the rest run outwards, so each scope goes in front:
  // "run" becomes "Task::run", then "app::Task::run". When the lookup fails the count is not
  // positive, and the bare name stands.
  for (int i = 1; i < scopeCount; ++i) {
    const char* scopeName = plainName(&scopes[i]);
    std::string scope;
    switch (dw().dwarf_tag(&scopes[i])) {
      case DW_TAG_namespace:
        scope = scopeName != nullptr ? scopeName : "(anonymous namespace)";
        break;
      case DW_TAG_class_type:
      case DW_TAG_structure_type:
      case DW_TAG_union_type:
        scope = scopeName != nullptr ? scopeName : "{lambda}";
        break;
      case DW_TAG_subprogram:
        scope = linkageName(&scopes[i]);
        if (scope.empty() && scopeName != nullptr) scope = scopeName;
        break;
      // Lexical blocks and the compile unit add nothing to a name.
      default:
        continue;
    }
    name = scope + "::" + name;
    // A linkage name carries its own qualification.
    if (dw().dwarf_tag(&scopes[i]) == DW_TAG_subprogram && !linkageName(&scopes[i]).empty()) break;
  }
  std::free(scopes);
  return name;
}

void callSite(Dwarf_Die* cu, Dwarf_Die* inlined, std::string* file, int* line) {
  file->clear();
  *line = 0;
  Dwarf_Attribute attribute;
  Dwarf_Word value = 0;
  if (dw().dwarf_attr(inlined, DW_AT_call_line, &attribute) != nullptr &&
      dw().dwarf_formudata(&attribute, &value) == 0) {
    *line = static_cast<int>(value);
  }
  Dwarf_Files* files = nullptr;
  std::size_t fileCount = 0;
  if (dw().dwarf_attr(inlined, DW_AT_call_file, &attribute) != nullptr &&
      dw().dwarf_formudata(&attribute, &value) == 0 &&
      dw().dwarf_getsrcfiles(cu, &files, &fileCount) == 0 && value < fileCount) {
    if (const char* name = dw().dwarf_filesrc(files, value, nullptr, nullptr)) *file = name;
  }
}

}  // namespace runner::platform::symbolizer_internal
