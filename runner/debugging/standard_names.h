#ifndef RUNNER_DEBUGGING_STANDARD_NAMES_H_
#define RUNNER_DEBUGGING_STANDARD_NAMES_H_

// Demangled C++ names the way people write them. The demangler spells the
// standard library's types out in full (std::__cxx11::basic_string<char,
// std::char_traits<char>, std::allocator<char> >), the debug information
// names the same function with its source spelling, so one frame could read
// two ways; both are brought to one short form here. Also tells the
// standard library's call machinery (std::function, std::invoke, thread
// launch) from the functions it calls, so stacks can fold it away.

#include <string>
#include <string_view>

#include "runner/platform/config.h"

namespace runner::platform {

// `name` with the short spelling of common standard types: std::string,
// std::string_view, std::ostream and kin, std::chrono::nanoseconds and the
// other standard durations, no default template arguments (allocators,
// deleters, char traits, comparators, hashes), no inline namespace
// std::__cxx11, std::span without its dynamic extent, ">>" for "> >",
// "void()" for "void ()", lambdas as "{lambda(ARGS)}", and neither the
// return type that the demangler puts before a template's instance nor its
// "[abi:cxx11]" tags. Names already short come back unchanged.
std::string shortenStandardNames(std::string_view name);

// Whether `shortName` (as shortenStandardNames gives it) is a frame of the
// standard library's call machinery: std::invoke and its helpers,
// std::function's call operator and handler, std::bind, std::thread's
// launch wrappers, and the static thunk through which a lambda becomes a
// function pointer.
bool isCallMachinery(std::string_view shortName);

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_STANDARD_NAMES_H_
