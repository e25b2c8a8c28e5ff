#ifndef RUNNER_DEBUGGING_INTERNAL_LIBDW_LOADER_H_
#define RUNNER_DEBUGGING_INTERNAL_LIBDW_LOADER_H_

// elfutils' libdw, which reads the debug information behind the symboliser,
// opened the first time something is symbolised instead of being linked: a
// run that never reports a crash or time-out and writes no profile never
// maps or relocates it, nor the compression libraries it brings along. Not
// for use outside runner/debugging.

#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

namespace runner::platform::libdw {

// The library's functions the symboliser calls, each named as in the
// library.
struct Functions {
  decltype(&::dwfl_errno) dwfl_errno;
  decltype(&::elf_errno) elf_errno;
  decltype(&::dwfl_begin) dwfl_begin;
  decltype(&::dwfl_end) dwfl_end;
  decltype(&::dwfl_report_begin) dwfl_report_begin;
  decltype(&::dwfl_report_end) dwfl_report_end;
  decltype(&::dwfl_linux_proc_report) dwfl_linux_proc_report;
  decltype(&::dwfl_linux_proc_find_elf) dwfl_linux_proc_find_elf;
  decltype(&::dwfl_addrmodule) dwfl_addrmodule;
  decltype(&::dwfl_module_info) dwfl_module_info;
  decltype(&::dwfl_module_build_id) dwfl_module_build_id;
  decltype(&::dwfl_module_getelf) dwfl_module_getelf;
  decltype(&::dwfl_module_addrinfo) dwfl_module_addrinfo;
  decltype(&::dwfl_module_getsrc) dwfl_module_getsrc;
  decltype(&::dwfl_module_addrdie) dwfl_module_addrdie;
  decltype(&::dwfl_lineinfo) dwfl_lineinfo;
  decltype(&::dwarf_attr) dwarf_attr;
  decltype(&::dwarf_attr_integrate) dwarf_attr_integrate;
  decltype(&::dwarf_formstring) dwarf_formstring;
  decltype(&::dwarf_formudata) dwarf_formudata;
  decltype(&::dwarf_formref_die) dwarf_formref_die;
  decltype(&::dwarf_tag) dwarf_tag;
  decltype(&::dwarf_child) dwarf_child;
  decltype(&::dwarf_siblingof) dwarf_siblingof;
  decltype(&::dwarf_haspc) dwarf_haspc;
  decltype(&::dwarf_ranges) dwarf_ranges;
  decltype(&::dwarf_getscopes_die) dwarf_getscopes_die;
  decltype(&::dwarf_getsrcfiles) dwarf_getsrcfiles;
  decltype(&::dwarf_filesrc) dwarf_filesrc;
};

// The functions, the library loaded by the first call. The loading runs on
// a short-lived thread of its own while the caller waits a bounded time:
// a thread that crashed inside the dynamic loader keeps the loader's lock
// for good, and the crash report that needs the library must still finish
// (with raw program counters). Throws SymbolizerUnavailable when the
// library can't be loaded (not installed, no memory or descriptor left for
// it) or did not finish loading in time; later calls then throw the same at
// once, unless a slow load has finished since. Thread-safe; not for signal
// handlers.
const Functions& functions();

}  // namespace runner::platform::libdw

#endif  // RUNNER_DEBUGGING_INTERNAL_LIBDW_LOADER_H_
