#ifndef RUNNER_CLI_OPTION_TABLE_H_
#define RUNNER_CLI_OPTION_TABLE_H_

// The table of the twenty-four options: names, help texts and where each
// value lives in RunOptions, with setting and printing by kind.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runner/cli/run_options.h"

namespace runner {

// Kinds of option value, in the order of the alternatives of OptionField.
enum class OptionKind { kSwitch, kInteger, kUnsigned, kDuration, kText, kBenchTime };

// Where an option's value lives in RunOptions. The field's type decides the
// kind, so a table row cannot pair a kind with a field of another type.
using OptionField =
    std::variant<bool RunOptions::*, std::int64_t RunOptions::*, std::uint64_t RunOptions::*,
                 std::chrono::nanoseconds RunOptions::*, std::string RunOptions::*,
                 BenchTime RunOptions::*>;

struct Option {
  std::string_view name;  // "test.count"
  std::string_view help;  // a `back-quoted` word in it names the argument
  OptionField field;

  OptionKind kind() const { return static_cast<OptionKind>(field.index()); }
};

// The twenty-four options in ascending byte order of their names.
std::span<const Option> optionTable();

// The option called `name` (without dashes), or nullptr.
const Option* findOption(std::string_view name);

// Converts `text` by the option's kind into its field of *options. On
// failure returns false, leaves *options alone and sets *reason ("parse
// error", "value out of range", "invalid count", "invalid duration").
bool setOptionValue(const Option& option, std::string_view text, RunOptions* options,
                    std::string* reason);

// The option's value in `options` as messages print it: "true"/"false",
// decimal, the compact duration form, "100x" for a benchmark count, and a
// text unchanged.
std::string optionValueText(const Option& option, const RunOptions& options);

// Whether the option's value in `options` prints like the zero value of its
// kind (false, 0, zero duration, empty text). The usage listing shows a
// default only when it does not.
bool holdsZeroValue(const Option& option, const RunOptions& options);

// The word the usage listing prints after the name: the text between the
// first pair of back-quotes in the help text, else one by kind ("" for a
// switch, "int", "uint", "duration", "string", "value").
std::string_view argumentWord(const Option& option);

}  // namespace runner

#endif  // RUNNER_CLI_OPTION_TABLE_H_
