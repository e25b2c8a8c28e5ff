#ifndef RUNNER_DEBUGGING_INTERNAL_DWARF_NAMES_H_
#define RUNNER_DEBUGGING_INTERNAL_DWARF_NAMES_H_

// The names the symboliser gives functions, from ELF symbols and from the
// DWARF entries of functions and the calls inlined into them.

#include <elfutils/libdw.h>

#include <string>

namespace runner::platform::symbolizer_internal {

// A symbol's name demangled, without its version ("@@GLIBC_2.34") or the
// compiler's clone suffixes ("[clone .cold]"); "?" for null.
std::string demangle(const char* name);

// A function's name from its DWARF entry. Lambdas and a few others have no
// linkage name, only a bare one such as "operator()", which is qualified
// by the scopes around its declaration.
std::string dieName(Dwarf_Die* die);

// Where the inlined call `inlined` sits in its caller, within `cu`: file and
// line, empty and 0 where unknown.
void callSite(Dwarf_Die* cu, Dwarf_Die* inlined, std::string* file, int* line);

}  // namespace runner::platform::symbolizer_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_DWARF_NAMES_H_
