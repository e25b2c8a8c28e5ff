#ifndef RUNNER_CRASH_EXCEPTION_TEXT_H_
#define RUNNER_CRASH_EXCEPTION_TEXT_H_

// The text that stands for a C++ exception in a crash report: its type as
// the source spells it, and what it says.

#include <exception>
#include <string>
#include <typeinfo>

namespace runner {

// A type's name, demangled, with the short spelling of standard types
// ("std::string", not "std::__cxx11::basic_string<char, ...>").
std::string readableTypeName(const std::type_info& type);

// One line for `exception`:
//   a std::exception       "std::runtime_error: WHAT", or the type alone
//                          when what() is empty; a nested exception
//                          (std::throw_with_nested) is followed by
//                          "; caused by " and the one it carries, and so on
//                          down the chain, which is cut with
//                          "; caused by ..." after 17 exceptions;
//   a number or bool       "int: 42", "double: 0.5", "bool: true";
//   a C string, std::string "const char*: \"text\"", "std::string: \"text\""
//                          (%q-quoted);
//   anything else          "TYPE (no text: not a std::exception)".
// Line feeds in what() are kept; the report shows them as they are.
// REQUIRES: `exception` is not null.
std::string describeException(const std::exception_ptr& exception);

}  // namespace runner

#endif  // RUNNER_CRASH_EXCEPTION_TEXT_H_
