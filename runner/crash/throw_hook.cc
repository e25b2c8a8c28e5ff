// The runner executables' own definition of the C++ runtime's throw, which
// records where each exception is thrown (throw_site.h) and then throws
// through the runtime's. Being defined in the executable, it comes first in
// symbol lookup, so it also sees the throws of shared libraries, such as
// the standard library's std::__throw_out_of_range; a sanitizer's runtime
// that intercepts the throw as well comes next in lookup and is the one
// forwarded to. A program that does not link this file throws as usual and
// records nothing. No throw, no cost: the runtime calls this only to throw.

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <typeinfo>

#include "runner/crash/throw_site.h"

namespace {

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFunction nextThrow = nullptr;

ThrowFunction findNextThrow() {
  return reinterpret_cast<ThrowFunction>(::dlsym(RTLD_NEXT, "__cxa_throw"));
}

// Looked up before main: the first throw could be a std::bad_alloc, when
// dlsym itself might fail for want of memory. A throw from a static
// initialiser that runs earlier looks it up then.
__attribute__((constructor)) void findNextThrowEarly() {
  __atomic_store_n(&nextThrow, findNextThrow(), __ATOMIC_RELEASE);
}

}  // namespace

namespace __cxxabiv1 {

extern "C" void __cxa_throw(void* thrown, std::type_info* type, void (*destroy)(void*)) {
  runner::recordThrowSite(thrown, /*skip=*/1);
  ThrowFunction next = __atomic_load_n(&nextThrow, __ATOMIC_ACQUIRE);
  if (next == nullptr) {
    next = findNextThrow();
    __atomic_store_n(&nextThrow, next, __ATOMIC_RELEASE);
  }
  if (next == nullptr) std::abort();
  next(thrown, type, destroy);
  std::abort();  // the runtime's throw never returns
}

}  // namespace __cxxabiv1
