#ifndef RUNNER_DEBUGGING_INTERNAL_TEMPLATE_ARGUMENTS_H_
#define RUNNER_DEBUGGING_INTERNAL_TEMPLATE_ARGUMENTS_H_

// The standard templates' argument lists in their short form, one of the
// passes of shortenStandardNames (standard_names.h).

#include <string>
#include <string_view>

namespace runner::platform::standard_names_internal {

// `name` with every argument list of a standard template shortened:
//   - trailing arguments that are the default for the ones before them are
//     dropped (std::vector<T, std::allocator<T>> is std::vector<T>, and
//     std::map<K, V, std::less<K>, std::allocator<std::pair<K const, V>>> is
//     std::map<K, V>); an argument that is not the default, and every
//     argument of a template outside the standard library, stays;
//   - the character templates of char take their typedef names
//     (std::string, std::string_view, std::ostream and kin);
//   - std::chrono::duration<long, std::ratio<N, D>> of a standard length
//     takes its name (std::chrono::nanoseconds ... std::chrono::hours);
//   - std::span<T, 18446744073709551615ul> is std::span<T>.
// Lists are read with closing brackets spelt ">>"; an operator's symbols
// ("operator<<", "operator->") are not brackets. Time is linear in the
// length but for comparing an argument with its default, which stops at
// the shorter of the two.
std::string shortenTemplateArguments(std::string_view name);

}  // namespace runner::platform::standard_names_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_TEMPLATE_ARGUMENTS_H_
